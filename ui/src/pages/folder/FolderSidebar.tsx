import type { ReactNode } from "react";
import { ControlsList, NavButton } from "../../components/NavColumn";
import { PersonIcon } from "../../components/ViewerParts";
import { convertFileSrc } from "../../lib/fileSrc";
import type { Face, MediaItem } from "../../lib/media";
import { folderLink } from "../../lib/query";

const FEATURES: ReadonlyArray<[string, string, string[]]> = [
  ["Duplicates", "/folder/duplicates", ["Look through potential duplicates"]],
  ["Reimagines", "/folder/reimagines", ["Reimagines are images generated", "from your images using AI"]],
  ["Groups", "/folder/groups", ["Groups automatically expand to", "include images similar to the", "ones you added"]],
  [
    "People",
    "/folder/faces",
    ["People collections automatically", "expand to include images of the", "same person based on added images"],
  ],
  ["Collections", "/folder/collections", ["Collections are curated manually", "and can be exported into folders"]],
  ["Favorites", "/folder/favorites", ["Favorites are images you've", "marked as important"]],
];

const CONTROLS = [
  "Click to select, double-click to view",
  "Right-click for context menu",
  "Delete key removes selected",
  "Ctrl+A selects all visible",
];

function Label({ children }: { children: ReactNode }) {
  return <p className="nav-label">{children}</p>;
}

export interface SidebarProps {
  folderId: number | null;
  tab: "images" | "videos";
  loading: boolean;
  searchTerm: string;
  setSearchTerm: (value: string) => void;
  onSearchEnter: () => void;
  searchRef: React.RefObject<HTMLInputElement | null>;
  people: readonly Face[];
  chosenPeople: readonly Face[];
  choosePerson: (id: number) => void;
  removePerson: (id: number) => void;
  startDate: string;
  endDate: string;
  setStartDate: (value: string) => void;
  setEndDate: (value: string) => void;
  similar: MediaItem | null;
  clearSimilar: () => void;
  applyFilters: () => void;
}

export function FolderSidebar(p: SidebarProps) {
  return (
    <>
      <NavButton href="/">Home</NavButton>
      <div className={p.loading ? "load-bar load-bar-busy" : "load-bar"} data-loading={p.loading} />
      <Label>Search</Label>
      <input
        ref={p.searchRef}
        type="text"
        className="text-input"
        placeholder={p.tab === "images" ? "Search images..." : "Search videos..."}
        value={p.searchTerm}
        disabled={p.loading}
        onChange={(e) => p.setSearchTerm(e.target.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter") p.onSearchEnter();
        }}
      />
      {p.people.length > 0 && (
        <>
          <Label>Filter by Person</Label>
          <div className="person-filter">
            <PersonIcon />
            <select
            className="text-input"
            value=""
            disabled={p.loading}
            aria-label="Filter by Person"
            onChange={(e) => {
              if (e.target.value !== "") p.choosePerson(Number(e.target.value));
            }}
          >
            <option value="">Add person...</option>
            {p.people.map((person) => (
              <option key={person.id} value={String(person.id)}>
                {person.name}
              </option>
            ))}
            </select>
          </div>
          {p.chosenPeople.length > 0 && (
            <div className="chips">
              {p.chosenPeople.map((person) => (
                <span key={person.id} className="chip">
                  {person.name}
                  <button
                    type="button"
                    className="chip-remove"
                    aria-label={`Remove ${person.name}`}
                    onClick={() => p.removePerson(person.id)}
                  >
                    ×
                  </button>
                </span>
              ))}
            </div>
          )}
        </>
      )}
      <Label>Date Range</Label>
      <input
        type="date"
        className="text-input"
        aria-label="Start date"
        value={p.startDate}
        disabled={p.loading}
        onChange={(e) => p.setStartDate(e.target.value)}
      />
      <input
        type="date"
        className="text-input"
        aria-label="End date"
        value={p.endDate}
        disabled={p.loading}
        onChange={(e) => p.setEndDate(e.target.value)}
      />
      {p.similar && (
        <>
          <Label>Similar To</Label>
          <div className="similar-to">
            <img
              src={convertFileSrc(p.similar.thumbnail_path || p.similar.path)}
              alt={p.similar.thumbnail_path || p.similar.path}
            />
            <button type="button" className="similar-to-clear" aria-label="Clear similar" onClick={p.clearSimilar}>
              ×
            </button>
          </div>
        </>
      )}
      <button type="button" className="button-green" disabled={p.loading} onClick={p.applyFilters}>
        Apply Filters
      </button>
      <hr className="nav-divider" />
      <Label>Features</Label>
      <ul className="nav-features">
        {FEATURES.map(([text, route, tip]) => (
          <li key={route} className="feature-link">
            <a className="link-primary" href={folderLink(route, p.folderId)}>
              {text}
            </a>
            <span className="help-mark" tabIndex={0}>
              ?
              <span className="tooltip" role="tooltip">
                {tip.map((line) => (
                  <span key={line}>{line}</span>
                ))}
              </span>
            </span>
          </li>
        ))}
      </ul>
      <div className="nav-controls">
        <Label>Controls</Label>
        <ControlsList lines={CONTROLS} />
      </div>
    </>
  );
}
