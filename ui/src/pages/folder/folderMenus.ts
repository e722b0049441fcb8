// The right-click menus of the folder gallery, built anew for every click.
// A menu opened on a tile of the grid carries the selection entries too; one
// opened in a viewer does not.

import type { MenuEntry } from "../../lib/menu";
import type { Image, Video } from "../../lib/media";

export interface ImageMenuActions {
  copy(): void;
  reimagine(): void;
  open(): void;
  findSimilar(): void;
  addToGroup(): void;
  addToCollection(): void;
  addToFavorites(): void;
  remove(): void;
  addSelectedToGroup(): void;
  addSelectedToCollection(): void;
  deleteSelected(): void;
  unselectAll(): void;
}

export interface VideoMenuActions {
  open(): void;
  findSimilar(): void;
  addToCollection(): void;
  addToFavorites(): void;
  remove(): void;
  deleteSelected(): void;
  unselectAll(): void;
}

export function imageMenuEntries(
  image: Image,
  fromGrid: boolean,
  hasSelection: boolean,
  a: ImageMenuActions,
): MenuEntry[] {
  const entries: MenuEntry[] = [
    { text: "Copy to clipboard", action: a.copy },
    { text: "Reimagine", action: a.reimagine },
    { text: "Open in default app", action: a.open },
    { text: "Find similar images", action: a.findSimilar, enabled: image.is_indexed === true },
    { text: "Add to group", action: a.addToGroup },
    { text: "Add to collection", action: a.addToCollection },
    { text: "Add to favorites", action: a.addToFavorites },
    { text: "Delete", action: a.remove },
  ];
  if (fromGrid) {
    entries.push(
      { text: "Add selected to group", action: a.addSelectedToGroup, enabled: hasSelection },
      { text: "Add selected to collection", action: a.addSelectedToCollection, enabled: hasSelection },
      { text: "Delete selected images", action: a.deleteSelected, enabled: hasSelection },
      { text: "Unselect all", action: a.unselectAll, enabled: hasSelection },
    );
  }
  return entries;
}

export function videoMenuEntries(
  video: Video,
  fromGrid: boolean,
  hasSelection: boolean,
  a: VideoMenuActions,
): MenuEntry[] {
  const entries: MenuEntry[] = [
    { text: "Open in default app", action: a.open },
    { text: "Find similar videos", action: a.findSimilar, enabled: video.is_indexed === true },
    { text: "Add to collection", action: a.addToCollection },
    { text: "Add to favorites", action: a.addToFavorites },
    { text: "Delete", action: a.remove },
  ];
  if (fromGrid) {
    entries.push(
      { text: "Delete selected videos", action: a.deleteSelected, enabled: hasSelection },
      { text: "Unselect all", action: a.unselectAll, enabled: hasSelection },
    );
  }
  return entries;
}

// "Are you sure you want to delete 3 images?" / "... this image?"
export function deleteSelectionQuestion(kind: "image" | "video", count: number): string {
  return count > 1
    ? `Are you sure you want to delete ${count} ${kind}s?`
    : `Are you sure you want to delete this ${kind}?`;
}

// The arguments of one page request: absent dates are left out, an absent
// reference is sent as null.
export function listArguments(opts: {
  kind: "image" | "video";
  folderId: number | null;
  offset: number;
  searchTerm: string;
  start: number | null;
  end: number | null;
  referenceId: number | null;
  peopleIds: number[];
}): Record<string, unknown> {
  const args: Record<string, unknown> = {
    folderId: opts.folderId,
    offset: opts.offset,
    limit: PAGE_SIZE,
    searchTerm: opts.searchTerm,
  };
  if (opts.start !== null) args.startTimestamp = opts.start;
  if (opts.end !== null) args.endTimestamp = opts.end;
  args[opts.kind === "image" ? "imageId" : "videoId"] = opts.referenceId;
  args.peopleIds = opts.peopleIds;
  return args;
}

export const PAGE_SIZE = 96;
