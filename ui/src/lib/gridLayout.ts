// The gallery grid's arithmetic, kept apart from React so that it can be
// checked by tables: columns and tile width from the scroll area's width,
// the number of rows, when to ask for the next page and which items are on
// screen.

export type GallerySize = "xs" | "sm" | "md" | "lg";

export const MAX_TILE_SIZE: Record<GallerySize, number> = { xs: 100, sm: 150, md: 200, lg: 280 };
export const GALLERY_SIZES: readonly GallerySize[] = ["xs", "sm", "md", "lg"];

export const GAP = 12;
export const ROW_PADDING_X = 12;
export const START_COLUMNS = 6;
export const START_TILE_WIDTH = 230;

export function isGallerySize(value: unknown): value is GallerySize {
  return typeof value === "string" && (GALLERY_SIZES as readonly string[]).includes(value);
}

export function maxTileSize(size: unknown): number {
  return MAX_TILE_SIZE[isGallerySize(size) ? size : "md"];
}

export interface Geometry {
  columns: number;
  tileWidth: number;
}

// The largest column count at which tiles are still maxTile wide, at least
// one; the tile width fills the row between 12 px side paddings and gaps.
export function gridGeometry(width: number, maxTile: number): Geometry {
  const inner = width - 2 * ROW_PADDING_X;
  const columns = Math.max(1, Math.floor((inner + GAP) / (maxTile + GAP)));
  const tileWidth = (inner - GAP * (columns - 1)) / columns;
  return { columns, tileWidth };
}

export function rowHeight(tileWidth: number): number {
  return (tileWidth > 0 ? tileWidth : START_TILE_WIDTH) + GAP;
}

// One extra, empty row while more may follow: scrolling it into view is what
// brings the paging trigger within reach.
export function rowCount(itemCount: number, columns: number, hasMore: boolean): number {
  return Math.ceil(itemCount / columns) + (hasMore ? 1 : 0);
}

// The last rendered row (overscan included) is within two rows of the last
// row of items.
export function wantsMore(
  lastRenderedRow: number | null,
  itemCount: number,
  columns: number,
  hasMore: boolean,
  isLoading: boolean,
): boolean {
  if (lastRenderedRow === null) return false;
  return hasMore && !isLoading && lastRenderedRow >= Math.ceil(itemCount / columns) - 2;
}

export function visibleItemRange(
  firstRow: number,
  lastRow: number,
  columns: number,
  itemCount: number,
): [number, number] {
  return [Math.max(0, firstRow * columns), Math.min(itemCount, (lastRow + 1) * columns)];
}
