import { useEffect, useRef, useState } from "react";
import { invokeCommand } from "../lib/invoke";
import { Modal } from "./Modal";
import { moveCalls, moveTexts, otherTargets, targetListing, type MoveSource, type MoveTarget } from "./moveItems";
import "./modal.css";

export interface MovedItems {
  imageIds: number[];
  videoIds: number[];
}

export interface MoveItemsDialogProps {
  source: MoveSource;
  isOpen: boolean;
  onClose: () => void;
  // Every call succeeded: the page drops these items from its lists and
  // empties its selection. The dialog closes itself afterwards.
  onMoved: (moved: MovedItems) => void;
}

// Moves the page's selection to another collection or group. The page keeps
// this component mounted, so the targets of the last opening stay on show
// until a new listing answers. While a move runs nothing closes the dialog:
// the backdrop never does, and the close icon and "Cancel" are disabled.
export function MoveItemsDialog({ source, isOpen, onClose, onMoved }: MoveItemsDialogProps) {
  const [targets, setTargets] = useState<MoveTarget[]>([]);
  const [busy, setBusy] = useState(false);
  const sourceRef = useRef(source);
  sourceRef.current = source;

  useEffect(() => {
    if (!isOpen) return;
    const current = sourceRef.current;
    const [command, args] = targetListing(current);
    invokeCommand<MoveTarget[]>(command, args)
      .then((answer) => setTargets(otherTargets(current, answer)))
      .catch(() => {
        // Shown in the error dialog; the previous targets stay.
      });
  }, [isOpen]);

  if (!isOpen) return null;
  const texts = moveTexts(source);

  const moveTo = async (targetId: number) => {
    const moving = source;
    setBusy(true);
    try {
      for (const [command, args] of moveCalls(moving, targetId)) await invokeCommand(command, args);
      onMoved({
        imageIds: [...moving.imageIds],
        videoIds: moving.kind === "collection" ? [...moving.videoIds] : [],
      });
      onClose();
    } catch {
      // The loop stops at the failing call; view, selection and dialog stay.
    } finally {
      setBusy(false);
    }
  };

  return (
    <Modal onBackdrop={() => {}} className="move-dialog" labelledBy="move-dialog-title">
      <div className="move-dialog-header">
        <h2 id="move-dialog-title" className="move-dialog-title">
          {texts.title}
        </h2>
        <button type="button" className="modal-close" aria-label="Close" disabled={busy} onClick={onClose}>
          ✕
        </button>
      </div>
      <div className="move-dialog-body">
        {targets.length === 0 ? (
          <p className="move-dialog-none">{texts.none}</p>
        ) : (
          <>
            {texts.prompt !== null && <p className="move-dialog-prompt">{texts.prompt}</p>}
            {targets.map((target) => (
              <button
                key={target.id}
                type="button"
                className="move-dialog-target"
                disabled={busy}
                onClick={() => void moveTo(target.id)}
              >
                {target.name}
              </button>
            ))}
          </>
        )}
      </div>
      <div className="move-dialog-footer">
        <button type="button" className="button-light" disabled={busy} onClick={onClose}>
          Cancel
        </button>
      </div>
      {busy && <div className="move-dialog-busy">{texts.busy}</div>}
    </Modal>
  );
}
