import { useCallback, useEffect, useState } from "react";
import { NavHeader, PageWithNav } from "../../../components/NavColumn";
import { invokeCommand } from "../../../lib/invoke";
import { mergeById, type Face } from "../../../lib/media";
import { folderLink } from "../../../lib/query";
import { imagesText, listedName, personLink } from "./peopleModel";

const ABOUT = "People collections automatically group images containing the same person using face recognition.";

// The folder's people with the number of images of each, and a box to add
// a person; naming faces happens in the image viewer's people panel.
export function PeopleList({ folderId }: { folderId: number | null }) {
  const [persons, setPersons] = useState<Face[]>([]);
  const [name, setName] = useState("");
  const [adding, setAdding] = useState(false);

  const load = useCallback(async () => {
    if (folderId === null) {
      setPersons([]);
      return;
    }
    const answer = await invokeCommand<Face[]>("list_faces", { folderId });
    setPersons(mergeById([], answer));
  }, [folderId]);

  useEffect(() => {
    load().catch(() => {});
  }, [load]);

  const trimmed = name.trim();
  const add = async () => {
    if (trimmed === "" || folderId === null || adding) return;
    setAdding(true);
    try {
      await invokeCommand("create_face", { folderId, name: trimmed });
      setName("");
      await load();
    } catch {
      // Shown in the error dialog; a failed creation keeps the typed name.
    } finally {
      setAdding(false);
    }
  };

  return (
    <PageWithNav
      nav={
        <>
          <NavHeader title="People" backHref={folderLink("/folder", folderId)} backText="Back to folder" />
          <div className="nav-controls">
            <p className="nav-label">About People</p>
            <p className="nav-text">{ABOUT}</p>
          </div>
        </>
      }
    >
      <div className="people-main">
        <div className="people-add">
          <input
            type="text"
            className="text-input people-add-name"
            placeholder="New person name"
            value={name}
            onChange={(e) => setName(e.target.value)}
            onKeyDown={(e) => {
              if (e.key === "Enter") void add();
            }}
          />
          <button type="button" className="button-primary" disabled={trimmed === "" || adding} onClick={() => void add()}>
            {adding ? "Adding..." : "Add person"}
          </button>
        </div>
        <div className="people-scroll">
          {persons.length === 0 ? (
            <div className="people-empty">
              <p className="people-empty-title">No people yet</p>
              <p className="people-empty-text">Add a person to start grouping people.</p>
            </div>
          ) : (
            <ul className="people-list">
              {persons.map((person) => (
                <li key={person.id}>
                  <a className="people-row" href={personLink(folderId, person.id)}>
                    <span className="people-row-name">{listedName(person.name)}</span>
                    <span className="people-row-count">{imagesText(person.num_images)}</span>
                  </a>
                </li>
              ))}
            </ul>
          )}
        </div>
      </div>
    </PageWithNav>
  );
}
