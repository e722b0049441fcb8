import { useState } from "react";
import { hasChanges } from "../lib/faceLabels";
import type { Face } from "../lib/media";
import type { PeopleLabels } from "./usePeopleLabels";

const CREATE_NEW = "create_new";

function personName(people: readonly Face[], id: number): string {
  return people.find((p) => p.id === id)?.name ?? `Person #${id}`;
}

// The card that names the people of an image's face boxes. Labels are edited
// locally and written by "Save"; creating a person and deleting a box act at
// once.
export function PeoplePanel(props: {
  labels: PeopleLabels;
  canLabel: boolean;
  onClose: () => void;
}) {
  const { labels, canLabel } = props;
  const { boxes, pending, people } = labels;
  // The box whose person-creation row is open, and the name typed there.
  const [creatingFor, setCreatingFor] = useState<number | null>(null);
  const [newName, setNewName] = useState("");

  const closeRow = () => {
    setCreatingFor(null);
    setNewName("");
  };
  const choose = (box: number, value: string) => {
    if (value === CREATE_NEW) {
      setCreatingFor(box);
      setNewName("");
      return;
    }
    if (creatingFor === box) closeRow();
    const id = value === "" ? NaN : Number(value);
    labels.setLabel(box, Number.isFinite(id) ? id : null);
  };
  const create = async (box: number) => {
    if (await labels.createPerson(box, newName)) closeRow();
  };

  const chosen = [...new Set([...pending.values()].filter((p): p is number => p !== null))];

  return (
    <div className="people-panel" onClick={(e) => e.stopPropagation()}>
      <div className="people-panel-header">
        <h2>Detected People</h2>
        {labels.loadingPeople && <span className="people-panel-loading">Loading...</span>}
      </div>
      {!canLabel ? (
        <p className="people-panel-note">Person labeling is unavailable for this image.</p>
      ) : boxes.length === 0 ? (
        <p className="people-panel-note">No people detected in this image.</p>
      ) : (
        <div className="people-panel-list">
          {boxes.map((box, index) => {
            const label = pending.get(box.id) ?? null;
            const known = label !== null;
            return (
              <div key={box.id} className="people-panel-box">
                <div className="people-panel-row">
                  <span className="people-panel-number">Person {index + 1}</span>
                  <span className={known ? "badge-known" : "badge-unknown"}>
                    {known ? "Known" : "Unknown"}
                  </span>
                  {known && <span className="people-panel-name">{personName(people, label)}</span>}
                </div>
                <div className="people-panel-row">
                  <span className="people-panel-label">Assign person</span>
                  {known && (
                    <button
                      type="button"
                      className="button-link"
                      onClick={() => {
                        labels.setLabel(box.id, null);
                        if (creatingFor === box.id) closeRow();
                      }}
                    >
                      Remove label
                    </button>
                  )}
                  <button
                    type="button"
                    className="button-link button-danger"
                    title="Delete this bounding box"
                    disabled={labels.deletingBox === box.id}
                    onClick={() => labels.deleteBox(box.id)}
                  >
                    {labels.deletingBox === box.id ? "Deleting..." : "Delete box"}
                  </button>
                </div>
                <select
                  className="people-panel-select"
                  value={known ? String(label) : ""}
                  disabled={!canLabel || labels.creating}
                  onChange={(e) => choose(box.id, e.target.value)}
                >
                  <option value="">No label</option>
                  {people.map((person) => (
                    <option key={person.id} value={String(person.id)}>
                      {person.name}
                    </option>
                  ))}
                  <option value={CREATE_NEW}>+ Create new person</option>
                </select>
                {creatingFor === box.id && (
                  <div className="people-panel-row">
                    <input
                      type="text"
                      placeholder="Enter new person name"
                      value={newName}
                      onChange={(e) => setNewName(e.target.value)}
                    />
                    <button
                      type="button"
                      className="button-primary button-small"
                      disabled={labels.creating || newName.trim() === "" || !canLabel}
                      onClick={() => create(box.id)}
                    >
                      {labels.creating ? "Creating..." : "Create"}
                    </button>
                    <button
                      type="button"
                      className="button-grey button-small"
                      disabled={labels.creating}
                      onClick={closeRow}
                    >
                      Cancel
                    </button>
                  </div>
                )}
              </div>
            );
          })}
        </div>
      )}
      {chosen.length > 0 && (
        <div className="people-panel-chosen">
          <span className="people-panel-label">Selected people</span>
          {chosen.map((id) => (
            <span key={id} className="chip">
              {personName(people, id)}
            </span>
          ))}
        </div>
      )}
      <div className="people-panel-footer">
        <button
          type="button"
          className="button-grey button-small"
          onClick={() => {
            closeRow();
            props.onClose();
          }}
        >
          Close
        </button>
        <button
          type="button"
          className="button-primary button-small"
          disabled={!hasChanges(labels.changes) || labels.saving || !canLabel}
          onClick={() => labels.save()}
        >
          {labels.saving ? "Saving..." : "Save"}
        </button>
      </div>
    </div>
  );
}
