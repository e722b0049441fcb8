// The home page's small rules, kept apart from the components so that the
// page reads as layout.

import { GALLERY_SIZES, type DownloadProgress, type Folder } from "../../lib/records";

export const POLL_INTERVAL_MS = 60_000;
export const DEFAULT_MAX_SIDE_SIZE = 1920;

// The dialog's size field: the typed text read as a base-10 integer, or ""
// while the field is empty.
export type SideSize = number | "";

// A folder picked but not added yet; the id -1 makes Save add it.
export function unsavedFolder(path: string): Folder {
  return {
    id: -1,
    path,
    indexing_status: "pending",
    images_count: 0,
    videos_count: 0,
    indexed_count: 0,
    to_optimize: false,
    max_side_size: DEFAULT_MAX_SIDE_SIZE,
    detect_faces: false,
    non_repeating_groups: false,
  };
}

export function sideSizeFromText(text: string): SideSize {
  return text === "" ? "" : parseInt(text, 10);
}

// The whole number Save sends, or null when the field holds none.
export function parseSideSize(value: SideSize): number | null {
  const parsed = typeof value === "number" ? value : parseInt(value, 10);
  return Number.isFinite(parsed) ? Math.trunc(parsed) : null;
}

export type StatusTone = "ready" | "processing" | "problem";

// Any status that is neither ready nor processing needs the user's eye.
export function statusTone(status: string): StatusTone {
  if (status.includes("ready")) return "ready";
  if (status.includes("processing")) return "processing";
  return "problem";
}

// Percent of the file named in the last event; none while its size is unknown.
export function progressPercent(progress: DownloadProgress | null): number | null {
  if (!progress || !(progress.total > 0)) return null;
  return Math.round((progress.downloaded / progress.total) * 100);
}

// Slider position of a stored size: `md` before the settings arrive, the
// lowest position for a size that is no preset.
export function galleryPosition(size: string | undefined): number {
  if (size === undefined) return GALLERY_SIZES.indexOf("md");
  return Math.max(0, (GALLERY_SIZES as readonly string[]).indexOf(size));
}
