import { useEffect, useRef, useState } from "react";
import { invokeCommand } from "../lib/invoke";
import type { Watermark } from "../lib/records";
import { Modal, ModalTitle } from "./Modal";
import "./exportDialog.css";

export interface ExportDialogProps {
  // "Export Collection" or "Export Group".
  title: string;
  // Runs the export with the chosen design (null: none); settles when the
  // export has finished. A rejection has already been shown by the error
  // dialog.
  onExport: (watermarkId: number | null) => Promise<unknown>;
  onClose: () => void;
}

type DesignSummary = Pick<Watermark, "id" | "name" | "watermark_type" | "mode">;

// "(Text, Position)" / "(Image, Tiled)" behind a design's name.
export function designKindText(design: Pick<Watermark, "watermark_type" | "mode">): string {
  const kind = design.watermark_type === "text" ? "Text" : "Image";
  const mode = design.mode === "position" ? "Position" : "Tiled";
  return `(${kind}, ${mode})`;
}

// Picks an optional watermark and starts the page's export. The page mounts
// it for each opening, so every opening loads the designs afresh and starts
// with "No watermark". A failed export keeps the dialog open with the same
// choice; closing it while an export runs does not stop the export.
export function ExportDialog({ title, onExport, onClose }: ExportDialogProps) {
  const [designs, setDesigns] = useState<DesignSummary[]>([]);
  const [chosen, setChosen] = useState<number | null>(null);
  const [loading, setLoading] = useState(true);
  const [exporting, setExporting] = useState(false);
  const mounted = useRef(true);

  useEffect(() => {
    mounted.current = true;
    invokeCommand<DesignSummary[]>("list_watermarks")
      .then((answer) => {
        if (mounted.current) setDesigns(Array.isArray(answer) ? answer : []);
      })
      .catch(() => {
        // Shown by the error dialog; only "No watermark" is offered.
      })
      .finally(() => {
        if (mounted.current) setLoading(false);
      });
    return () => {
      mounted.current = false;
    };
  }, []);

  const start = async () => {
    setExporting(true);
    try {
      await onExport(chosen);
      // A dialog the user closed meanwhile has nothing left to close; above
      // all it must not close one opened since.
      if (mounted.current) onClose();
    } catch {
      // Stays open with the same choice for another try.
    } finally {
      if (mounted.current) setExporting(false);
    }
  };

  return (
    <Modal onBackdrop={onClose} className="export-dialog" labelledBy="export-dialog-title">
      <ModalTitle id="export-dialog-title" title={title} onClose={onClose} />
      {loading ? (
        <p className="export-loading">Loading watermarks...</p>
      ) : (
        <fieldset className="export-choices">
          <legend className="field-label">Apply watermark (optional)</legend>
          <label className="export-choice">
            <input type="radio" name="watermark" checked={chosen === null} onChange={() => setChosen(null)} />
            <span>No watermark</span>
          </label>
          {designs.map((design) => (
            <label key={design.id} className="export-choice">
              <input
                type="radio"
                name="watermark"
                checked={chosen === design.id}
                onChange={() => setChosen(design.id)}
              />
              <span>
                {design.name} <small className="export-choice-kind">{designKindText(design)}</small>
              </span>
            </label>
          ))}
          {designs.length === 0 && (
            <p className="export-none">
              <em>No watermarks created yet.</em>{" "}
              <a className="link-primary" href="/watermarks">
                Create one
              </a>
            </p>
          )}
        </fieldset>
      )}
      <div className="export-buttons">
        <button type="button" className="button-light" onClick={onClose}>
          Cancel
        </button>
        <button type="button" className="button-primary" disabled={loading || exporting} onClick={() => void start()}>
          {exporting ? "Exporting..." : "Export"}
        </button>
      </div>
    </Modal>
  );
}
