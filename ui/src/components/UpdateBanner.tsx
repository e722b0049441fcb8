import { useEffect, useState } from "react";
import { invokeCommand } from "../lib/invoke";
import { CloseIcon, RefreshIcon } from "./icons";

export const UPDATE_CHECK_INTERVAL_MS = 300_000;

// Asks the back end for an update at mount and every five minutes. Once the
// user hides the notice the back end answers every later check with false,
// so the bar stays away until the next start.
export function UpdateBanner() {
  const [available, setAvailable] = useState(false);

  useEffect(() => {
    const check = () => {
      invokeCommand<boolean>("check_for_app_updates")
        .then((result) => {
          console.log("hasUpdates", result);
          setAvailable(result === true);
        })
        .catch((error) => console.error("Failed to check for updates:", error));
    };
    check();
    const timer = window.setInterval(check, UPDATE_CHECK_INTERVAL_MS);
    return () => window.clearInterval(timer);
  }, []);

  if (!available) return null;

  const install = () => {
    invokeCommand("install_app_update").catch((error) =>
      console.error("Failed to start update:", error),
    );
  };
  const hide = async () => {
    console.log("hiding update notification");
    try {
      await invokeCommand("hide_app_update_notification");
    } catch (error) {
      console.error("Failed to hide update notification:", error);
    }
    setAvailable(false);
  };

  return (
    <div className="update-banner" role="status">
      <div className="update-banner-text">
        <RefreshIcon className="update-banner-icon" />
        <span>Update available - A new version of the application is ready to install</span>
      </div>
      <div className="update-banner-buttons">
        <button type="button" className="button-primary button-small" onClick={install}>
          Update and restart
        </button>
        <button type="button" className="update-banner-close" aria-label="Close" onClick={hide}>
          <CloseIcon />
        </button>
      </div>
    </div>
  );
}
