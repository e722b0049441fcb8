import { Modal, ModalTitle } from "../../components/Modal";
import { sideSizeFromText, type SideSize } from "./homeModel";

export interface FolderDialogValues {
  pathText: string;
  toOptimize: boolean;
  detectFaces: boolean;
  nonRepeatingGroups: boolean;
  maxSideSize: SideSize;
}

interface FolderSettingsDialogProps {
  values: FolderDialogValues;
  // A folder picked but not added yet: it is added at the picked path with
  // non-repeating groups off, so those two fields are shown but locked.
  unsaved: boolean;
  saving: boolean;
  onChange: (change: Partial<FolderDialogValues>) => void;
  onSave: () => void;
  onClose: () => void;
}

// The settings of one folder, for a folder about to be added and for one in
// the library alike. The page holds the values; closing discards them.
export function FolderSettingsDialog(props: FolderSettingsDialogProps) {
  const { values, unsaved, onChange } = props;
  const sizeText = typeof values.maxSideSize === "number" && Number.isFinite(values.maxSideSize)
    ? String(values.maxSideSize)
    : "";
  return (
    <Modal onBackdrop={props.onClose} className="folder-dialog" labelledBy="folder-dialog-title">
      <ModalTitle id="folder-dialog-title" title="Folder settings" onClose={props.onClose} />
      <div className="dialog-fields">
        <label className="field">
          <span className="field-label">Folder path</span>
          <input
            type="text"
            className="text-input"
            value={values.pathText}
            disabled={unsaved}
            onChange={(event) => onChange({ pathText: event.target.value })}
          />
        </label>
        <CheckRow label="Optimize images" checked={values.toOptimize} onChange={(toOptimize) => onChange({ toOptimize })} />
        <label className="field">
          <span className="field-label">Max side size (pixels)</span>
          <input
            type="number"
            className="text-input"
            value={sizeText}
            disabled={!values.toOptimize}
            onChange={(event) => onChange({ maxSideSize: sideSizeFromText(event.target.value) })}
          />
        </label>
        <CheckRow label="Detect faces" checked={values.detectFaces} onChange={(detectFaces) => onChange({ detectFaces })} />
        <div className="field">
          <CheckRow
            label="Non-repeating groups"
            checked={values.nonRepeatingGroups}
            disabled={unsaved}
            onChange={(nonRepeatingGroups) => onChange({ nonRepeatingGroups })}
          />
          <p className="field-note">
            When enabled, each image can only belong to one group (the best match).
          </p>
        </div>
        <button
          type="button"
          className="button-primary button-full"
          disabled={props.saving}
          onClick={props.onSave}
        >
          Save
        </button>
      </div>
    </Modal>
  );
}

function CheckRow(props: {
  label: string;
  checked: boolean;
  disabled?: boolean;
  onChange: (checked: boolean) => void;
}) {
  return (
    <label className="check-row">
      <input
        type="checkbox"
        checked={props.checked}
        disabled={props.disabled}
        onChange={(event) => props.onChange(event.target.checked)}
      />
      {props.label}
    </label>
  );
}
