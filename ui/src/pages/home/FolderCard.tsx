import { IconButton } from "../../components/IconButton";
import { GearIcon, RefreshIcon, TrashIcon } from "../../components/icons";
import type { Folder } from "../../lib/records";
import { statusTone } from "./homeModel";

interface FolderCardProps {
  folder: Folder;
  onSettings: () => void;
  onRefresh: () => void;
  onDelete: () => void;
}

// One library folder: its path and counters (the link into its gallery), its
// status as the back end words it, and its three actions.
export function FolderCard({ folder, onSettings, onRefresh, onDelete }: FolderCardProps) {
  return (
    <li className="folder-card">
      <a className="folder-card-link" href={`/folder?id=${folder.id}`}>
        <span className="folder-card-path">{folder.path}</span>
        <span className="folder-card-counts">
          {folder.images_count} images, {folder.videos_count} videos, {folder.indexed_count} indexed
        </span>
      </a>
      <div className="folder-card-side">
        <span className={`status-pill status-${statusTone(folder.indexing_status)}`}>
          {folder.indexing_status}
        </span>
        <IconButton label="Settings" className="round-button" onClick={onSettings}>
          <GearIcon />
        </IconButton>
        <IconButton label="Refresh folder" className="round-button" onClick={onRefresh}>
          <RefreshIcon />
        </IconButton>
        <IconButton label="Delete folder" className="round-button round-button-danger" onClick={onDelete}>
          <TrashIcon />
        </IconButton>
      </div>
    </li>
  );
}
