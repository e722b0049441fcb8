import { Modal, ModalTitle } from "../../../components/Modal";

export interface CreateFields {
  name: string;
  start: string;
  end: string;
}

// "Create Group". The page keeps the fields, so closing by the backdrop or
// "✕" keeps what was typed; "Cancel" drops the dates but keeps the name.
export function GroupCreateDialog(props: {
  fields: CreateFields;
  setFields: (update: (old: CreateFields) => CreateFields) => void;
  onCreate: () => void;
  onClose: () => void;
  onCancel: () => void;
}) {
  const { fields, setFields } = props;
  const blank = fields.name.trim() === "";
  return (
    <Modal onBackdrop={props.onClose} className="group-dialog" labelledBy="group-create-title">
      <ModalTitle id="group-create-title" title="Create Group" onClose={props.onClose} />
      <div className="group-dialog-fields">
        <label className="field">
          <span className="field-label">Group Name</span>
          <input
            type="text"
            className="text-input"
            placeholder="Enter group name..."
            autoFocus
            value={fields.name}
            onChange={(e) => setFields((old) => ({ ...old, name: e.target.value }))}
            onKeyDown={(e) => {
              if (e.key === "Enter") props.onCreate();
            }}
          />
        </label>
        <DateRangeFields
          start={fields.start}
          end={fields.end}
          setStart={(start) => setFields((old) => ({ ...old, start }))}
          setEnd={(end) => setFields((old) => ({ ...old, end }))}
        />
        <p className="field-note">Only images within this date range will be auto-added</p>
        <div className="group-dialog-buttons">
          <button type="button" className="button-light" onClick={props.onCancel}>
            Cancel
          </button>
          <button type="button" className="button-primary" disabled={blank} onClick={props.onCreate}>
            Create
          </button>
        </div>
      </div>
    </Modal>
  );
}

// "Date Range (optional)" with its "Start" and "End" day fields.
export function DateRangeFields(props: {
  start: string;
  end: string;
  setStart: (value: string) => void;
  setEnd: (value: string) => void;
}) {
  return (
    <div className="field">
      <span className="field-label">Date Range (optional)</span>
      <div className="group-date-row">
        <label className="group-date">
          <span className="group-date-label">Start</span>
          <input type="date" className="text-input" value={props.start} onChange={(e) => props.setStart(e.target.value)} />
        </label>
        <label className="group-date">
          <span className="group-date-label">End</span>
          <input type="date" className="text-input" value={props.end} onChange={(e) => props.setEnd(e.target.value)} />
        </label>
      </div>
    </div>
  );
}
