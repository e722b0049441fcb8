import { NavButton, PageWithNav } from "../../components/NavColumn";
import { folderLink, queryNumber } from "../../lib/query";

const FEATURES: ReadonlyArray<[string, string]> = [
  ["Duplicates", "/folder/duplicates"],
  ["Reimagines", "/folder/reimagines"],
  ["Groups", "/folder/groups"],
  ["People", "/folder/faces"],
  ["Collections", "/folder/collections"],
  ["Favorites", "/folder/favorites"],
];

export function FolderPage() {
  const folderId = queryNumber("id");
  return (
    <PageWithNav
      nav={
        <>
          <NavButton href="/">Home</NavButton>
          <hr className="nav-divider" />
          <p className="nav-label">Features</p>
          <ul className="nav-features">
            {FEATURES.map(([text, route]) => (
              <li key={route}>
                <a className="link-primary" href={folderLink(route, folderId)}>
                  {text}
                </a>
              </li>
            ))}
          </ul>
        </>
      }
    />
  );
}
