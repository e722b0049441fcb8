import { useCallback, useEffect, useRef, useState, type RefObject } from "react";
import { gridGeometry, START_COLUMNS, START_TILE_WIDTH } from "../lib/gridLayout";

const RELAYOUT_DEBOUNCE_MS = 16;

// Column count and tile width of a gallery grid, measured from the scroll
// container (or the grid's own root) on mount and on every resize. A resize
// schedules one re-layout on the next animation frame, debounced by 16 ms; the
// tile width only moves when it changes by more than 1 px, so scrolling and
// tiny resizes keep the rows (and their keys) as they are.
export function useGridLayout(
  rootRef: RefObject<HTMLElement | null>,
  scrollRef: RefObject<HTMLElement | null> | undefined,
  maxTile: number,
) {
  const [columns, setColumns] = useState(START_COLUMNS);
  const [tileWidth, setTileWidth] = useState(START_TILE_WIDTH);
  const [mounted, setMounted] = useState(false);

  const scrollElement = useCallback(
    () => scrollRef?.current ?? rootRef.current,
    [scrollRef, rootRef],
  );

  const measure = useCallback(() => {
    const element = scrollElement();
    if (!element) return;
    const next = gridGeometry(element.clientWidth, maxTile);
    setColumns((old) => (old === next.columns ? old : next.columns));
    setTileWidth((old) => (Math.abs(next.tileWidth - old) > 1 ? next.tileWidth : old));
  }, [scrollElement, maxTile]);

  // After the commit, not during it: a parent's ref to the scroll container
  // is attached only after its children's layout effects have run, and
  // measuring or virtualising against the grid's own root instead would
  // render every row at once.
  useEffect(() => {
    setMounted(true);
    measure();
  }, [measure]);

  const frame = useRef(0);
  const timer = useRef(0);
  useEffect(() => {
    const schedule = () => {
      cancelAnimationFrame(frame.current);
      frame.current = requestAnimationFrame(() => {
        window.clearTimeout(timer.current);
        timer.current = window.setTimeout(measure, RELAYOUT_DEBOUNCE_MS);
      });
    };
    const element = scrollElement();
    let observer: ResizeObserver | null = null;
    if (typeof ResizeObserver !== "undefined" && element) {
      observer = new ResizeObserver(schedule);
      observer.observe(element);
    } else {
      window.addEventListener("resize", schedule);
    }
    return () => {
      observer?.disconnect();
      window.removeEventListener("resize", schedule);
      cancelAnimationFrame(frame.current);
      window.clearTimeout(timer.current);
    };
  }, [measure, scrollElement]);

  return { columns, tileWidth, mounted, scrollElement };
}
