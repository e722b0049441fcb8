// Page parameters travel in the query string and are read as numbers.
export function queryNumber(name: string): number | null {
  const text = new URLSearchParams(window.location.search).get(name);
  if (text === null || text.trim() === "") return null;
  const value = Number(text);
  return Number.isFinite(value) ? value : null;
}

// Builds a link to another page of the same folder; without a folder id the
// parameter is left empty rather than written as "null".
export function folderLink(route: string, folderId: number | null): string {
  return `${route}?id=${folderId ?? ""}`;
}
