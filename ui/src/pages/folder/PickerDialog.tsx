import { useState } from "react";

// "Select Group" / "Select Collection": one button per entry and a row that
// creates a new one (the dialog stays open after creating).
export function PickerDialog(props: {
  title: string;
  entries: ReadonlyArray<{ id: number; name: string }>;
  placeholder: string;
  createLabel: string;
  onChoose: (id: number) => void;
  onCreate: (name: string) => Promise<void>;
  onClose: () => void;
}) {
  const [name, setName] = useState("");
  const create = async () => {
    if (name.trim() === "") return;
    try {
      await props.onCreate(name);
      setName("");
    } catch {
      // Shown in the error dialog; the name stays for another try.
    }
  };
  return (
    <div className="picker-backdrop">
      <div className="picker" role="dialog" aria-label={props.title}>
        <div className="picker-header">
          <h2>{props.title}</h2>
          <button type="button" className="picker-close" aria-label="Close" onClick={props.onClose}>
            ✕
          </button>
        </div>
        <div className="picker-entries">
          {props.entries.map((entry) => (
            <button key={entry.id} type="button" className="picker-entry" onClick={() => props.onChoose(entry.id)}>
              {entry.name}
            </button>
          ))}
        </div>
        <hr className="nav-divider" />
        <input
          type="text"
          className="text-input"
          placeholder={props.placeholder}
          value={name}
          onChange={(e) => setName(e.target.value)}
        />
        <button type="button" className="button-primary" onClick={create}>
          {props.createLabel}
        </button>
      </div>
    </div>
  );
}
