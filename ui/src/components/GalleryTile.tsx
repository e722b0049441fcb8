import { memo, useState, type MouseEvent } from "react";
import { durationText } from "../lib/dates";
import { convertFileSrc } from "../lib/fileSrc";
import { isVideo, type MediaItem } from "../lib/media";

// Shown for a video without a usable thumbnail: a grey field with a framed
// zig-zag "picture" line.
export const VIDEO_PLACEHOLDER =
  "data:image/svg+xml;charset=utf-8," +
  encodeURIComponent(
    '<svg xmlns="http://www.w3.org/2000/svg" width="400" height="400" viewBox="0 0 400 400">' +
      '<rect width="400" height="400" fill="#e5e7eb"/>' +
      '<g fill="none" stroke="#9ca3af" stroke-width="8" stroke-linecap="round" stroke-linejoin="round">' +
      '<rect x="100" y="100" width="200" height="200"/>' +
      '<polyline points="140,240 190,180 230,230 260,190 300,240"/></g></svg>',
  );

function pictureSource(item: MediaItem): string {
  if (isVideo(item)) {
    if (!item.thumbnail_path) return VIDEO_PLACEHOLDER;
    try {
      return convertFileSrc(item.thumbnail_path);
    } catch {
      return VIDEO_PLACEHOLDER;
    }
  }
  return convertFileSrc(item.thumbnail_path || item.path);
}

export interface TileProps {
  item: MediaItem;
  selected: boolean;
  lazy?: boolean;
  onClick: (item: MediaItem) => void;
  onDoubleClick: (item: MediaItem) => void;
  onContextMenu: (event: MouseEvent, item: MediaItem) => void;
}

function Tile({ item, selected, lazy = true, onClick, onDoubleClick, onContextMenu }: TileProps) {
  const video = isVideo(item);
  // A video picture that fails is replaced once by the placeholder; a broken
  // image picture stays as it is.
  const [failedSource, setFailedSource] = useState<string | null>(null);
  const source = pictureSource(item);
  const shown = video && failedSource === source ? VIDEO_PLACEHOLDER : source;
  return (
    <div
      className="gallery-tile"
      data-kind={video ? "video" : "image"}
      data-id={item.id}
      onClick={() => onClick(item)}
      onDoubleClick={() => onDoubleClick(item)}
      onContextMenu={(event) => onContextMenu(event, item)}
    >
      <img
        className="gallery-tile-picture"
        src={shown}
        alt={item.thumbnail_path || item.path}
        loading={lazy ? "lazy" : undefined}
        draggable={false}
        onError={video && shown !== VIDEO_PLACEHOLDER ? () => setFailedSource(source) : undefined}
      />
      {selected && (
        <span className="gallery-tile-check" aria-hidden="true">
          <svg viewBox="0 0 24 24" width="14" height="14" fill="none" stroke="#fff" strokeWidth="3">
            <path d="M5 12l5 5L20 7" strokeLinecap="round" strokeLinejoin="round" />
          </svg>
        </span>
      )}
      {video && <span className="gallery-tile-duration">{durationText(item.duration)}</span>}
    </div>
  );
}

export const GalleryTile = memo(Tile);

// Keeps the columns of a short last row at full width.
export function TilePlaceholder() {
  return <div className="gallery-tile-placeholder" aria-hidden="true" />;
}
