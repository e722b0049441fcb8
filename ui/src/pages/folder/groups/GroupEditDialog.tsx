import { useState } from "react";
import { Modal, ModalTitle } from "../../../components/Modal";
import { DateRangeFields } from "./GroupCreateDialog";
import { fieldToTimestamp, timestampToField, type GroupDetails } from "./groupModel";

// What the page does for the dialog; each settles once the change and the
// page's refresh are done, and rejects (already shown) when a call failed.
export interface GroupEditActions {
  rename(name: string): Promise<void>;
  saveDates(start: number | null, end: number | null): Promise<void>;
  addKeyword(keyword: string): Promise<void>;
  removeKeyword(keywordId: number): Promise<void>;
}

const stored = (seconds: number | null | undefined) => seconds ?? null;

// "Edit Group" for the page's copy of one group. The page mounts it for
// each opening, so the fields start from the group and are gone on closing.
export function GroupEditDialog(props: { group: GroupDetails; actions: GroupEditActions; onClose: () => void }) {
  const { group, actions, onClose } = props;
  const [name, setName] = useState(group.name);
  const [keyword, setKeyword] = useState("");
  const [start, setStart] = useState(timestampToField(group.start_timestamp));
  const [end, setEnd] = useState(timestampToField(group.end_timestamp));
  const [adding, setAdding] = useState(false);
  const [saving, setSaving] = useState(false);

  const nameUnchanged = name.trim() === "" || name === group.name;
  const datesUnchanged =
    fieldToTimestamp(start) === stored(group.start_timestamp) && fieldToTimestamp(end) === stored(group.end_timestamp);

  const rename = async () => {
    if (nameUnchanged) return;
    const trimmed = name.trim();
    try {
      await actions.rename(trimmed);
      setName(trimmed);
    } catch {
      // The field stays as typed.
    }
  };

  const saveDates = async () => {
    if (datesUnchanged || saving) return;
    setSaving(true);
    try {
      await actions.saveDates(fieldToTimestamp(start), fieldToTimestamp(end));
    } catch {
      // The fields stay as entered.
    } finally {
      setSaving(false);
    }
  };

  const addKeyword = async () => {
    const trimmed = keyword.trim();
    if (trimmed === "" || adding) return;
    setAdding(true);
    try {
      await actions.addKeyword(trimmed);
      setKeyword("");
    } catch {
      // The keyword stays in its field.
    } finally {
      setAdding(false);
    }
  };

  return (
    <Modal onBackdrop={onClose} className="group-dialog group-edit-dialog" labelledBy="group-edit-title">
      <ModalTitle id="group-edit-title" title="Edit Group" onClose={onClose} />
      <div className="group-dialog-fields">
        <div className="field">
          <span className="field-label">Name</span>
          <div className="group-inline">
            <input
              type="text"
              className="text-input"
              aria-label="Name"
              value={name}
              onChange={(e) => setName(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter") void rename();
              }}
            />
            <button type="button" className="button-primary" disabled={nameUnchanged} onClick={() => void rename()}>
              Save
            </button>
          </div>
        </div>

        <DateRangeFields start={start} end={end} setStart={setStart} setEnd={setEnd} />
        <div className="group-inline">
          <button
            type="button"
            className="button-primary"
            disabled={saving || datesUnchanged}
            onClick={() => void saveDates()}
          >
            {saving ? "Saving..." : "Save Dates"}
          </button>
          {(start !== "" || end !== "") && (
            <button
              type="button"
              className="button-light"
              onClick={() => {
                setStart("");
                setEnd("");
              }}
            >
              Clear
            </button>
          )}
        </div>
        <p className="field-note">Only auto-added images within this date range will be included</p>

        <div className="field">
          <span className="field-label">Keywords</span>
          <ul className="group-keywords">
            {group.keywords.length === 0 ? (
              <li className="group-keywords-none">No keywords yet</li>
            ) : (
              group.keywords.map((k) => (
                <li key={k.id} className="group-keyword">
                  <span>{k.keyword}</span>
                  <button
                    type="button"
                    className="group-keyword-remove"
                    aria-label={`Remove ${k.keyword}`}
                    title="Remove"
                    onClick={() => void actions.removeKeyword(k.id).catch(() => {})}
                  >
                    ✕
                  </button>
                </li>
              ))
            )}
          </ul>
          <div className="group-inline">
            <input
              type="text"
              className="text-input"
              placeholder="Add keyword..."
              value={keyword}
              disabled={adding}
              onChange={(e) => setKeyword(e.target.value)}
              onKeyDown={(e) => {
                if (e.key === "Enter") void addKeyword();
              }}
            />
            <button
              type="button"
              className="button-green group-add"
              disabled={keyword.trim() === "" || adding}
              onClick={() => void addKeyword()}
            >
              {adding ? "..." : "Add"}
            </button>
          </div>
          <p className="field-note">Keywords help find similar images automatically</p>
        </div>

        <button type="button" className="button-light button-full" onClick={onClose}>
          Close
        </button>
      </div>
    </Modal>
  );
}
