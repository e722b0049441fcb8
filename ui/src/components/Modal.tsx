import { useRef, type ReactNode } from "react";
import "./modal.css";

interface ModalProps {
  // Called for a click on the dark backdrop around the dialog.
  onBackdrop: () => void;
  // Extra class of the dialog box (its width and layout).
  className?: string;
  labelledBy?: string;
  children: ReactNode;
}

// A dialog over a half-transparent black backdrop. Only a click that both
// starts and ends on the backdrop counts as a click on it: a slider dragged
// or text selected past the dialog's edge must not close the dialog and
// throw away what was entered. Clicks inside the dialog never reach it.
export function Modal({ onBackdrop, className, labelledBy, children }: ModalProps) {
  const pressedOnBackdrop = useRef(false);
  return (
    <div
      className="modal-backdrop"
      onMouseDown={(event) => {
        pressedOnBackdrop.current = event.target === event.currentTarget;
      }}
      onClick={(event) => {
        if (event.target === event.currentTarget && pressedOnBackdrop.current) onBackdrop();
        pressedOnBackdrop.current = false;
      }}
    >
      <div
        className={className ? `modal ${className}` : "modal"}
        role="dialog"
        aria-modal="true"
        aria-labelledby={labelledBy}
      >
        {children}
      </div>
    </div>
  );
}

// The title of a page dialog with its "✕" close button at the top right.
export function ModalTitle({ id, title, onClose }: { id: string; title: string; onClose: () => void }) {
  return (
    <>
      <button type="button" className="modal-close" aria-label="Close" onClick={onClose}>
        ✕
      </button>
      <h2 id={id} className="modal-title">
        {title}
      </h2>
    </>
  );
}
