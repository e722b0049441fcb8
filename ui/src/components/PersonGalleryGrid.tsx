import { useVirtualizer } from "@tanstack/react-virtual";
import "./gallery.css";
import { useEffect, useMemo, useRef, type MouseEvent, type RefObject } from "react";
import { GAP, rowCount, rowHeight } from "../lib/gridLayout";
import type { Image, MediaItem } from "../lib/media";
import { useGridReports } from "./GalleryGrid";
import { GalleryTile, TilePlaceholder } from "./GalleryTile";
import { useGridLayout } from "./useGridLayout";

const PERSON_TILE = 200;

export interface PersonGalleryGridProps {
  images: readonly Image[];
  selectedImageIds: readonly number[];
  hasMore: boolean;
  isLoading: boolean;
  onImageClick: (image: Image) => void;
  onImageDoubleClick: (image: Image) => void;
  onImageContextMenu: (event: MouseEvent, image: Image) => void;
  onLoadMore: () => void;
  onVisibleImagesChange?: (images: Image[]) => void;
  scrollRef?: RefObject<HTMLElement | null>;
}

// The grid of one person's images: the gallery grid's layout, tiles, paging
// and visible-items rules with fixed 200 px tiles, no overscan and rows that
// are measured after rendering instead of assumed square.
export function PersonGalleryGrid(props: PersonGalleryGridProps) {
  const { images, hasMore, isLoading, onLoadMore, onVisibleImagesChange } = props;
  const rootRef = useRef<HTMLDivElement>(null);
  const { columns, tileWidth, mounted, scrollElement } = useGridLayout(rootRef, props.scrollRef, PERSON_TILE);
  const estimate = rowHeight(tileWidth);
  const rows = rowCount(images.length, columns, hasMore);

  const virtualizer = useVirtualizer({
    count: mounted ? rows : 0,
    getScrollElement: scrollElement,
    estimateSize: () => estimate,
    overscan: 0,
    measureElement: (element) => element.getBoundingClientRect().height,
  });

  // A new layout changes every row's height: measure the rendered rows again
  // on the next frame and let the virtualiser re-read the scroll position.
  useEffect(() => {
    const frame = requestAnimationFrame(() => {
      virtualizer.measure();
      rootRef.current
        ?.querySelectorAll<HTMLElement>("[data-index]")
        .forEach((row) => virtualizer.measureElement(row));
      const element = scrollElement();
      if (element) element.scrollTop = element.scrollTop;
    });
    return () => cancelAnimationFrame(frame);
  }, [columns, tileWidth, virtualizer, scrollElement]);

  const rendered = virtualizer.getVirtualItems();
  const first = rendered.length > 0 ? rendered[0].index : null;
  const last = rendered.length > 0 ? rendered[rendered.length - 1].index : null;
  useGridReports(first, last, images, columns, hasMore, isLoading, onLoadMore, onVisibleImagesChange);

  const selected = useMemo(() => new Set(props.selectedImageIds), [props.selectedImageIds]);
  const asImage = (handler: (image: Image) => void) => (item: MediaItem) => handler(item as Image);

  return (
    <div ref={rootRef} className="gallery-grid" style={{ height: mounted ? virtualizer.getTotalSize() : 0 }}>
      {rendered.map((row) => {
        const startItem = row.index * columns;
        const rowImages = images.slice(startItem, Math.min(startItem + columns, images.length));
        return (
          <div
            key={row.key}
            data-index={row.index}
            ref={virtualizer.measureElement}
            className="gallery-row"
            style={{ top: row.start, gridTemplateColumns: `repeat(${columns}, minmax(0, 1fr))`, gap: GAP }}
          >
            {rowImages.map((image) => (
              <GalleryTile
                key={image.id}
                item={image}
                lazy={false}
                selected={selected.has(image.id)}
                onClick={asImage(props.onImageClick)}
                onDoubleClick={asImage(props.onImageDoubleClick)}
                onContextMenu={(event, item) => props.onImageContextMenu(event, item as Image)}
              />
            ))}
            {Array.from({ length: columns - rowImages.length }, (_, i) => (
              <TilePlaceholder key={`empty-${i}`} />
            ))}
          </div>
        );
      })}
    </div>
  );
}
