import { Modal, ModalTitle } from "../../components/Modal";
import {
  GALLERY_SIZES,
  type AppSettings,
  type DownloadProgress,
  type LocalModelStatus,
} from "../../lib/records";
import { galleryPosition, progressPercent } from "./homeModel";

interface AppSettingsDialogProps {
  settings: AppSettings | null;
  modelStatus: LocalModelStatus | null;
  downloading: boolean;
  progress: DownloadProgress | null;
  onSave: (change: Partial<AppSettings>) => void;
  onDownload: () => void;
  onClose: () => void;
}

// Application settings. The controls show what the back end has stored: a
// change shows only once it was saved.
export function AppSettingsDialog(props: AppSettingsDialogProps) {
  const { settings, modelStatus } = props;
  const useLocal = settings?.use_local_search ?? false;
  const filesExist = modelStatus?.model_files_exist ?? false;
  // Local search can always be switched off, and on only once the model is there.
  // Nothing can be changed before the stored settings are known.
  const localLocked = settings === null || (!filesExist && !useLocal);
  const percent = progressPercent(props.progress);

  return (
    <Modal onBackdrop={props.onClose} className="app-settings-dialog" labelledBy="app-settings-title">
      <ModalTitle id="app-settings-title" title="App Settings" onClose={props.onClose} />
      <div className="dialog-fields">
        <div className="field">
          <label className="check-row check-row-spread">
            <span>Local search (offline)</span>
            <input
              type="checkbox"
              checked={useLocal}
              disabled={localLocked}
              onChange={() => {
                if (!localLocked) props.onSave({ use_local_search: !useLocal });
              }}
            />
          </label>
          <p className="field-note">
            Run text search locally without using API credits. The app uses more resources when
            local search is enabled.
          </p>
        </div>
        {!filesExist && (
          <button
            type="button"
            className="button-light button-full"
            disabled={props.downloading}
            onClick={props.onDownload}
          >
            {props.downloading ? "Downloading..." : "Download local model (~400MB)"}
            {props.downloading && percent !== null && (
              <span className="download-percent">({percent}%)</span>
            )}
          </button>
        )}
        {filesExist && modelStatus?.text_encoder_loaded === false && (
          <p className="model-note model-note-waiting">
            Model files exist but not loaded. Restart the app to load.
          </p>
        )}
        {filesExist && modelStatus?.text_encoder_loaded === true && (
          <p className="model-note model-note-ready">Local model loaded and ready.</p>
        )}
        <hr className="dialog-divider" />
        <div className="field">
          <span className="field-label" id="gallery-size-label">
            Gallery thumbnail size
          </span>
          <div className="range-row">
            <span className="range-end">XS</span>
            <input
              type="range"
              className="range-input"
              min={0}
              max={GALLERY_SIZES.length - 1}
              step={1}
              aria-labelledby="gallery-size-label"
              disabled={settings === null}
              value={galleryPosition(settings?.gallery_size)}
              onChange={(event) => {
                const size = GALLERY_SIZES[Number(event.target.value)];
                if (size !== undefined) props.onSave({ gallery_size: size });
              }}
            />
            <span className="range-end">LG</span>
          </div>
          <p className="field-note">Default thumbnail size for folder galleries.</p>
        </div>
        <button type="button" className="button-primary button-full" onClick={props.onClose}>
          Close
        </button>
      </div>
    </Modal>
  );
}
