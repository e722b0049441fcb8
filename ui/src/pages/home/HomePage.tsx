import { useCallback, useEffect, useRef, useState } from "react";
import { invokeRaw } from "../../lib/bridge";
import { confirmDeletion } from "../../lib/dialog";
import { listen, type Unlisten } from "../../lib/events";
import { invokeCommand } from "../../lib/invoke";
import type {
  AppSettings,
  DownloadProgress,
  Folder,
  LocalModelStatus,
  UserInfo,
} from "../../lib/records";
import { AppSettingsDialog } from "./AppSettingsDialog";
import { FolderCard } from "./FolderCard";
import { FolderSettingsDialog, type FolderDialogValues } from "./FolderSettingsDialog";
import {
  DEFAULT_MAX_SIDE_SIZE,
  parseSideSize,
  POLL_INTERVAL_MS,
  unsavedFolder,
} from "./homeModel";
import "./home.css";

const CLOSED_FOLDER_DIALOG: FolderDialogValues = {
  pathText: "",
  toOptimize: false,
  detectFaces: false,
  nonRepeatingGroups: false,
  maxSideSize: DEFAULT_MAX_SIDE_SIZE,
};

// Failed commands have already been shown in the error dialog by
// invokeCommand; the page only stops the action that needed the answer.
const ignore = () => {};

export function HomePage() {
  const [folders, setFolders] = useState<Folder[]>([]);
  const [userInfo, setUserInfo] = useState<UserInfo | null>(null);
  const [modelStatus, setModelStatus] = useState<LocalModelStatus | null>(null);
  const [appSettings, setAppSettings] = useState<AppSettings | null>(null);
  const [downloading, setDownloading] = useState(false);
  const [progress, setProgress] = useState<DownloadProgress | null>(null);
  const [dialogFolder, setDialogFolder] = useState<Folder | null>(null);
  const [dialogValues, setDialogValues] = useState<FolderDialogValues>(CLOSED_FOLDER_DIALOG);
  const [savingFolder, setSavingFolder] = useState(false);
  const [appSettingsOpen, setAppSettingsOpen] = useState(false);

  const loadFolders = useCallback(
    () => invokeCommand<Folder[]>("list_folders").then(setFolders),
    [],
  );
  const loadUserInfo = useCallback(
    () => invokeCommand<UserInfo>("get_user_info").then(setUserInfo),
    [],
  );
  const loadModelStatus = useCallback(
    () => invokeCommand<LocalModelStatus>("get_local_model_status").then(setModelStatus),
    [],
  );

  useEffect(() => {
    loadFolders().catch(ignore);
    loadUserInfo().catch(ignore);
    loadModelStatus().catch(ignore);
    invokeCommand<AppSettings>("get_app_settings").then(setAppSettings).catch(ignore);

    const timer = window.setInterval(() => {
      loadFolders().catch(ignore);
      loadUserInfo().catch(ignore);
    }, POLL_INTERVAL_MS);

    // The page may go before the subscription is made; it is then ended at once.
    let unlisten: Unlisten | null = null;
    let gone = false;
    listen<DownloadProgress>("download-progress", (payload) =>
      setProgress({
        filename: payload.filename,
        status: payload.status,
        downloaded: payload.downloaded,
        total: payload.total,
      }),
    )
      .then((stop) => {
        if (gone) stop().catch(ignore);
        else unlisten = stop;
      })
      .catch((error) => console.error("Failed to listen for download progress:", error));

    return () => {
      gone = true;
      window.clearInterval(timer);
      unlisten?.().catch(ignore);
    };
  }, [loadFolders, loadUserInfo, loadModelStatus]);

  // Folder dialog

  const folderDialogOpen = dialogFolder !== null;

  const resetFolderDialog = () => {
    setDialogFolder(null);
    setDialogValues(CLOSED_FOLDER_DIALOG);
  };

  const addFolder = async () => {
    let home: string | undefined;
    try {
      home = await invokeRaw<string>("plugin:path|resolve_directory", { directory: "home" });
    } catch (error) {
      // The picker still opens, only without a starting place.
      console.error("Failed to resolve the home directory:", error);
    }
    let picked: unknown;
    try {
      picked = await invokeRaw("plugin:dialog|open", {
        options: { directory: true, multiple: false, defaultPath: home },
      });
    } catch (error) {
      console.error("Failed to open folder dialog:", error);
      return;
    }
    if (typeof picked !== "string" || picked === "") return;
    setDialogFolder(unsavedFolder(picked));
    setDialogValues({ ...CLOSED_FOLDER_DIALOG, pathText: picked });
  };

  const openFolderSettings = (folder: Folder) => {
    setDialogFolder(folder);
    setDialogValues({
      pathText: folder.path,
      toOptimize: folder.to_optimize,
      detectFaces: folder.detect_faces,
      nonRepeatingGroups: folder.non_repeating_groups,
      maxSideSize: folder.max_side_size,
    });
  };

  const saveFolder = async () => {
    if (!dialogFolder || savingFolder) return;
    const size = parseSideSize(dialogValues.maxSideSize);
    if (size === null) {
      window.alert("Max side size must be a number");
      return;
    }
    setSavingFolder(true);
    try {
      if (dialogFolder.id === -1) {
        await invokeCommand("add_folder", {
          folderPath: dialogFolder.path,
          toOptimize: dialogValues.toOptimize,
          detectFaces: dialogValues.detectFaces,
          maxSideSize: size,
        });
      } else {
        await invokeCommand("update_folder_settings", {
          folderId: dialogFolder.id,
          maxSideSize: size,
          toOptimize: dialogValues.toOptimize,
          folderPath: dialogValues.pathText,
          detectFaces: dialogValues.detectFaces,
          nonRepeatingGroups: dialogValues.nonRepeatingGroups,
        });
      }
    } catch {
      setSavingFolder(false);
      return; // the dialog stays open with its values
    }
    // The folder is saved: a failed reload is shown, but the dialog still
    // closes, or a second Save would add the same folder again.
    await loadFolders().catch(ignore);
    setSavingFolder(false);
    resetFolderDialog();
  };

  // Folder actions

  const refreshFolder = (folder: Folder) => {
    invokeCommand("refresh_folder", { folderId: folder.id })
      .then(() => {
        loadFolders().catch(ignore);
      })
      .catch(ignore);
  };

  const deleteFolder = async (folder: Folder) => {
    if (!(await confirmDeletion("Are you sure you want to delete this folder?", "Folder deletion"))) {
      return;
    }
    try {
      await invokeCommand("delete_folder", { folderId: folder.id });
    } catch {
      return;
    }
    setFolders((current) => current.filter((f) => f.id !== folder.id));
  };

  // App settings

  // The latest stored settings, so that two quick changes build on each other.
  const settingsRef = useRef<AppSettings | null>(null);
  settingsRef.current = appSettings;
  const saveSettings = async (change: Partial<AppSettings>) => {
    const current = settingsRef.current;
    if (!current) return;
    const next = { ...current, ...change };
    if (next.use_local_search === current.use_local_search && next.gallery_size === current.gallery_size) {
      return; // a slider drag reports the same position more than once
    }
    try {
      await invokeCommand("update_app_settings", {
        useLocalSearch: next.use_local_search,
        gallerySize: next.gallery_size,
      });
    } catch {
      return; // the controls keep the stored values
    }
    settingsRef.current = next;
    setAppSettings(next);
  };

  const downloadModel = async () => {
    setDownloading(true);
    try {
      await invokeCommand("download_local_model");
      await loadModelStatus();
    } catch {
      // shown already; the button comes back for another try
    } finally {
      setDownloading(false);
      setProgress(null);
    }
  };

  return (
    <div className="home">
      <div className="home-container">
        {userInfo && (
          <p className="counts-line">
            Indexed <span className="count">{userInfo.images_indexed}</span> images,{" "}
            <span className="count">{userInfo.videos_indexed}</span> videos
          </p>
        )}
        {folders.length > 0 && (
          <ul className="folder-list">
            {folders.map((folder) => (
              <FolderCard
                key={folder.id}
                folder={folder}
                onSettings={() => openFolderSettings(folder)}
                onRefresh={() => refreshFolder(folder)}
                onDelete={() => void deleteFolder(folder)}
              />
            ))}
          </ul>
        )}
        <div>
          <button type="button" className="button-primary" onClick={() => void addFolder()}>
            Add folder
          </button>
        </div>
      </div>

      <a className="button-grey button-small home-corner-left" href="/watermarks">
        Watermarks
      </a>
      <div className="home-corner-right">
        <button type="button" className="button-grey button-small" onClick={() => setAppSettingsOpen(true)}>
          Settings
        </button>
        <a className="button-primary button-small" href="/info">
          App info
        </a>
      </div>

      {folderDialogOpen && (
        <FolderSettingsDialog
          values={dialogValues}
          unsaved={dialogFolder.id === -1}
          saving={savingFolder}
          onChange={(change) => setDialogValues((current) => ({ ...current, ...change }))}
          onSave={() => void saveFolder()}
          onClose={resetFolderDialog}
        />
      )}
      {appSettingsOpen && (
        <AppSettingsDialog
          settings={appSettings}
          modelStatus={modelStatus}
          downloading={downloading}
          progress={progress}
          onSave={(change) => void saveSettings(change)}
          onDownload={() => void downloadModel()}
          onClose={() => setAppSettingsOpen(false)}
        />
      )}
    </div>
  );
}
