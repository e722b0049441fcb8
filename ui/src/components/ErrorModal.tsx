import { useEffect } from "react";
import type { AppError } from "../lib/errors";
import { InfoIcon, WarningIcon } from "./icons";

interface ErrorModalProps {
  error: AppError | null;
  onClose: () => void;
}

// The dialog every failed command ends in. Texts are rendered as text: they
// come from the back end and may quote user input such as file names.
export function ErrorModal({ error, onClose }: ErrorModalProps) {
  useEffect(() => {
    if (!error) return;
    const onKey = (event: KeyboardEvent) => {
      if (event.key === "Escape") onClose();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [error, onClose]);

  if (!error) return null;
  return (
    <div className="error-modal-layer">
      <div
        className="error-modal"
        role="alertdialog"
        aria-modal="true"
        aria-labelledby="error-modal-title"
        aria-describedby="error-modal-message"
      >
        <div className="error-modal-top">
          <div className="error-modal-badge">
            <WarningIcon />
          </div>
          <div>
            <h2 id="error-modal-title" className="error-modal-title">
              Something went wrong
            </h2>
            <p id="error-modal-message" className="error-modal-message">
              {error.display_message}
            </p>
          </div>
        </div>
        {error.action !== "" && (
          <div className="error-modal-action" data-testid="error-action">
            <InfoIcon />
            <p>{error.action}</p>
          </div>
        )}
        <div className="error-modal-buttons">
          <button type="button" className="button-primary" onClick={onClose}>
            Close
          </button>
        </div>
      </div>
    </div>
  );
}
