import { useCallback, useEffect, useState } from "react";
import "../../../components/gallery.css";
import { ControlsList, NavHeader, PageWithNav } from "../../../components/NavColumn";
import { ReimagineDialog } from "../../../components/ReimagineDialog";
import { confirmNative } from "../../../lib/dialog";
import { convertFileSrc } from "../../../lib/fileSrc";
import { invokeCommand } from "../../../lib/invoke";
import type { ReimagineGroup } from "../../../lib/media";
import { openNativeMenu } from "../../../lib/menu";
import { folderLink, queryNumber } from "../../../lib/query";

const CONTROLS = ["Double-click to view", "Right-click for context menu", "Ctrl+R to refresh"];

// Every image of the folder that has re-imagined versions, with its versions.
export function ReimaginesPage() {
  const raw = new URLSearchParams(window.location.search).get("id");
  // No parameter means folder 0 (an empty list); a parameter that is no
  // number is sent as null and refused by the back end.
  const folderId = raw === null ? 0 : queryNumber("id");
  const [groups, setGroups] = useState<ReimagineGroup[]>([]);
  const [selected, setSelected] = useState<ReimagineGroup | null>(null);
  const [startIndex, setStartIndex] = useState(0);
  const [open, setOpen] = useState(false);

  const load = useCallback(() => {
    invokeCommand<ReimagineGroup[]>("get_reimagines", { folderId })
      .then(setGroups)
      .catch(() => {});
  }, [folderId]);

  useEffect(() => {
    load();
    window.scrollTo({ top: 0, behavior: "smooth" });
  }, [load]);

  const view = (group: ReimagineGroup, index: number) => {
    setSelected(group);
    setStartIndex(index);
    setOpen(true);
  };

  const versionMenu = (event: React.MouseEvent, id: number, path: string | null) => {
    void openNativeMenu(event, [
      {
        text: "Copy to clipboard",
        action: () => void invokeCommand("copy_image_to_clipboard", { imagePath: path }).catch(() => {}),
      },
      {
        text: "Delete",
        action: async () => {
          const yes = await confirmNative("Are you sure you want to delete this reimagine?", "Delete Reimagine").catch(
            () => false,
          );
          if (!yes) return;
          try {
            await invokeCommand("delete_reimagine", { reimagineId: id });
          } catch {
            return;
          }
          load();
        },
      },
    ]).catch(() => {});
  };

  return (
    <PageWithNav
      nav={
        <>
          <NavHeader title="Reimagines" backHref={folderLink("/folder", queryNumber("id"))} backText="Back to folder" />
          <div className="nav-controls">
            <p className="nav-label">Controls</p>
            <ControlsList lines={CONTROLS} />
          </div>
        </>
      }
    >
      <div className="reimagines-main">
        {groups.map((group) => (
          <div key={group.image.id} className="tile-columns">
            <div
              className="reimagines-tile"
              data-kind="source"
              onDoubleClick={() => view(group, 0)}
            >
              <img src={convertFileSrc(group.image.thumbnail_path || group.image.path)} alt={group.image.path} />
            </div>
            {group.reimagines.map((version, i) => (
              <div
                key={version.id}
                className="reimagines-tile"
                data-kind="version"
                onDoubleClick={() => view(group, i + 1)}
                onContextMenu={(e) => versionMenu(e, version.id, version.image_path)}
              >
                <img
                  src={version.image_path ? convertFileSrc(version.image_path) : undefined}
                  alt={version.image_path ?? ""}
                />
              </div>
            ))}
          </div>
        ))}
      </div>
      <ReimagineDialog
        image={selected?.image ?? null}
        sourceReimagines={selected?.reimagines ?? null}
        startIndex={startIndex}
        isOpen={open}
        onClose={() => setOpen(false)}
      />
    </PageWithNav>
  );
}
