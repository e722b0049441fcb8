import { useEffect, useState } from "react";
import { NavButton, NavColumn } from "../../components/NavColumn";
import { invokeRaw } from "../../lib/bridge";
import { invokeCommand } from "../../lib/invoke";
import { RELEASE_NOTES } from "./releaseNotes";

export function InfoPage() {
  const [version, setVersion] = useState("");

  useEffect(() => {
    // The shell's own command: a failure leaves the number out and shows no dialog.
    invokeRaw<string>("plugin:app|version")
      .then((text) => setVersion(String(text)))
      .catch(() => {});
  }, []);

  // The failure has already been shown in the error dialog; the page itself
  // stays as it is. The link is not prevented: the address gains "#".
  const openLogFile = () => {
    invokeCommand("open_log_file").catch(() => {});
  };

  return (
    <div className="page-with-nav">
      <NavColumn>
        <NavButton href="/">Home</NavButton>
      </NavColumn>
      <main className="page-content info-content">
        <div className="info-column">
          <header className="info-header">
            <h1 className="info-title">Quillory</h1>
            <p className="info-version">Version: {version}</p>
          </header>
          <hr className="info-rule" />
          <a href="#" className="button-primary button-small" onClick={openLogFile}>
            Open log file
          </a>
          <h2 className="info-notes-title">Release Notes</h2>
          <div className="info-notes">
            {RELEASE_NOTES.map((entry) => (
              <section key={entry.version} className="info-note-card">
                <h3 className="info-note-version">Version {entry.version}</h3>
                <ul className="info-note-list">
                  {entry.notes.map((note) => (
                    <li key={note}>{note}</li>
                  ))}
                </ul>
              </section>
            ))}
          </div>
        </div>
      </main>
    </div>
  );
}
