// The groups of a folder as the groups pages read them, and the texts and
// date conversions those pages and their dialogs share.

import { dayToUtcSeconds } from "../../../lib/dates";

export interface GroupKeyword {
  id: number;
  keyword: string;
}

export interface GroupDetails {
  id: number;
  name: string;
  folder_id?: number | null;
  image_count: number;
  keywords: GroupKeyword[];
  start_timestamp?: number | null;
  end_timestamp?: number | null;
}

// The id the group page gives the folder's ungrouped images.
export const UNGROUPED_ID = -1;

export function ungroupedGroup(folderId: number | null): GroupDetails {
  return { id: UNGROUPED_ID, name: "Ungrouped", folder_id: folderId, image_count: 0, keywords: [] };
}

const plural = (count: number, word: string) => `${count} ${word}${count === 1 ? "" : "s"}`;

// "1 image", "12 images".
export const imageCountText = (count: number) => plural(count, "image");

// The card's count line: "3 images" or "3 images · 2 keywords".
export function groupCountLine(group: Pick<GroupDetails, "image_count" | "keywords">): string {
  const keywords = group.keywords?.length ?? 0;
  const images = imageCountText(group.image_count);
  return keywords > 0 ? `${images} · ${plural(keywords, "keyword")}` : images;
}

// The first five keywords as chips, then "+N more" for the rest.
export const CHIP_LIMIT = 5;
export function keywordChips(keywords: readonly GroupKeyword[]): { shown: GroupKeyword[]; more: string | null } {
  const rest = keywords.length - CHIP_LIMIT;
  return { shown: keywords.slice(0, CHIP_LIMIT), more: rest > 0 ? `+${rest} more` : null };
}

// A stored bound is present when it is a number other than 0.
const present = (seconds: number | null | undefined): seconds is number =>
  typeof seconds === "number" && Number.isFinite(seconds) && seconds !== 0;

// Timestamp → the value of a date field: its UTC day as YYYY-MM-DD; a
// missing or zero timestamp leaves the field empty.
export function timestampToField(seconds: number | null | undefined): string {
  if (!present(seconds)) return "";
  const day = new Date(seconds * 1000);
  if (Number.isNaN(day.getTime())) return "";
  const two = (n: number) => String(n).padStart(2, "0");
  return `${String(day.getUTCFullYear()).padStart(4, "0")}-${two(day.getUTCMonth() + 1)}-${two(day.getUTCDate())}`;
}

// Date field → seconds of UTC midnight at the start of that day (an end
// date too); an empty field gives null.
export function fieldToTimestamp(field: string): number | null {
  return field.trim() === "" ? null : dayToUtcSeconds(field);
}

function dayText(seconds: number, locale?: string): string {
  return new Date(seconds * 1000).toLocaleDateString(locale, {
    month: "short",
    day: "numeric",
    year: "numeric",
    timeZone: "UTC",
  });
}

// "Mar 1, 2024 - Mar 10, 2024", "From …", "Until …", or "" without dates.
export function rangeLabel(
  start: number | null | undefined,
  end: number | null | undefined,
  locale?: string,
): string {
  if (present(start) && present(end)) return `${dayText(start, locale)} - ${dayText(end, locale)}`;
  if (present(start)) return `From ${dayText(start, locale)}`;
  if (present(end)) return `Until ${dayText(end, locale)}`;
  return "";
}
