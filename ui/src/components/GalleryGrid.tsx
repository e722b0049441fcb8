import { useVirtualizer } from "@tanstack/react-virtual";
import "./gallery.css";
import { useEffect, useMemo, useRef, type MouseEvent, type RefObject } from "react";
import {
  GAP,
  maxTileSize,
  rowCount,
  rowHeight,
  visibleItemRange,
  wantsMore,
  type GallerySize,
} from "../lib/gridLayout";
import { itemKey, refKey, type ItemRef, type MediaItem } from "../lib/media";
import { GalleryTile, TilePlaceholder } from "./GalleryTile";
import { useGridLayout } from "./useGridLayout";

export interface GalleryGridProps {
  items: readonly MediaItem[];
  selectedIds: readonly ItemRef[];
  hasMore: boolean;
  isLoading: boolean;
  onItemClick: (item: MediaItem) => void;
  onItemDoubleClick: (item: MediaItem) => void;
  onItemContextMenu: (event: MouseEvent, item: MediaItem) => void;
  onLoadMore: () => void;
  onVisibleItemsChange?: (items: MediaItem[]) => void;
  scrollRef?: RefObject<HTMLElement | null>;
  size?: GallerySize;
}

// A virtualised grid of square thumbnails. It owns no items: the page holds
// the list, the selection and the paging; the grid renders the rows in view
// (one more above and below), asks for the next page when the last rendered
// row comes within two rows of the end, and reports the items it renders.
export function GalleryGrid(props: GalleryGridProps) {
  const { items, hasMore, isLoading, onLoadMore, onVisibleItemsChange, size = "md" } = props;
  const rootRef = useRef<HTMLDivElement>(null);
  const { columns, tileWidth, mounted, scrollElement } = useGridLayout(
    rootRef,
    props.scrollRef,
    maxTileSize(size),
  );
  const height = rowHeight(tileWidth);
  const rows = rowCount(items.length, columns, hasMore);

  const virtualizer = useVirtualizer({
    count: mounted ? rows : 0,
    getScrollElement: scrollElement,
    estimateSize: () => height,
    overscan: 1,
  });

  const layoutKey = `${columns}-${Math.round(tileWidth)}`;
  useEffect(() => {
    virtualizer.measure();
  }, [layoutKey, virtualizer]);
  useEffect(() => {
    const frame = requestAnimationFrame(() => virtualizer.measure());
    return () => cancelAnimationFrame(frame);
  }, [items.length, virtualizer]);

  const rendered = virtualizer.getVirtualItems();
  const first = rendered.length > 0 ? rendered[0].index : null;
  const last = rendered.length > 0 ? rendered[rendered.length - 1].index : null;

  useGridReports(first, last, items, columns, hasMore, isLoading, onLoadMore, onVisibleItemsChange);

  const selected = useMemo(() => new Set(props.selectedIds.map(refKey)), [props.selectedIds]);

  return (
    <div
      ref={rootRef}
      className="gallery-grid"
      style={{ height: mounted ? rows * height : 0 }}
    >
      {rendered.map((row) => {
        const startItem = row.index * columns;
        const rowItems = items.slice(startItem, Math.min(startItem + columns, items.length));
        return (
          <div
            key={`${columns}-${Math.round(tileWidth)}-${row.index}`}
            className="gallery-row"
            style={{
              top: row.index * height,
              height,
              gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))`,
              gap: GAP,
            }}
          >
            {rowItems.map((item) => (
              <GalleryTile
                key={itemKey(item)}
                item={item}
                selected={selected.has(itemKey(item))}
                onClick={props.onItemClick}
                onDoubleClick={props.onItemDoubleClick}
                onContextMenu={props.onItemContextMenu}
              />
            ))}
            {Array.from({ length: columns - rowItems.length }, (_, i) => (
              <TilePlaceholder key={`empty-${i}`} />
            ))}
          </div>
        );
      })}
    </div>
  );
}

// The paging trigger and the visible-items report of a grid whose rows
// `first` to `last` (overscan included) are rendered.
export function useGridReports<T extends MediaItem>(
  first: number | null,
  last: number | null,
  items: readonly T[],
  columns: number,
  hasMore: boolean,
  isLoading: boolean,
  onLoadMore: () => void,
  onVisibleItemsChange: ((items: T[]) => void) | undefined,
) {
  useEffect(() => {
    if (wantsMore(last, items.length, columns, hasMore, isLoading)) onLoadMore();
  }, [first, last, items, columns, hasMore, isLoading, onLoadMore]);

  // Reported again when the range moves or the items in it change, so that a
  // select-all never picks an item that has left the list.
  const reported = useRef("");
  useEffect(() => {
    if (!onVisibleItemsChange || first === null || last === null) return;
    const [start, end] = visibleItemRange(first, last, columns, items.length);
    const visible = items.slice(start, end);
    const signature = `${start}-${end}:${visible.map(itemKey).join(",")}`;
    if (signature === reported.current) return;
    reported.current = signature;
    onVisibleItemsChange(visible);
  }, [first, last, items, columns, onVisibleItemsChange]);
}
