import { useCallback, useEffect, useState, type RefObject } from "react";

// Whether a viewer's previous/next buttons stand beside the picture (a small
// picture in a wide window) or over its edges. Decided 100 ms after opening
// or a change of item, on every window resize and when the media has loaded.
export function useSideLayout(
  active: boolean,
  itemKey: unknown,
  mediaRef: RefObject<HTMLElement | null>,
  boxRef: RefObject<HTMLElement | null>,
) {
  const [side, setSide] = useState(false);
  const decide = useCallback(() => {
    const media = mediaRef.current;
    const box = boxRef.current;
    if (!media || !box) return;
    const windowWidth = window.innerWidth;
    setSide(
      media.getBoundingClientRect().width < 0.7 * windowWidth &&
        box.getBoundingClientRect().width < 0.8 * windowWidth,
    );
  }, [mediaRef, boxRef]);

  useEffect(() => {
    if (!active) return;
    const timer = window.setTimeout(decide, 100);
    window.addEventListener("resize", decide);
    return () => {
      window.clearTimeout(timer);
      window.removeEventListener("resize", decide);
    };
  }, [active, itemKey, decide]);

  return { side, decide };
}

// A key handler on the whole window, run before the page's own listeners.
export function useWindowKeys(active: boolean, handler: (event: KeyboardEvent) => void) {
  useEffect(() => {
    if (!active) return;
    window.addEventListener("keydown", handler, true);
    return () => window.removeEventListener("keydown", handler, true);
  }, [active, handler]);
}

export function isTextEntry(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  const tag = target.tagName;
  return tag === "INPUT" || tag === "TEXTAREA" || tag === "SELECT" || target.isContentEditable;
}

export function wrapIndex(index: number, count: number): number {
  return ((index % count) + count) % count;
}

export function clampIndex(index: number, count: number): number {
  return Math.min(Math.max(0, Number.isFinite(index) ? Math.trunc(index) : 0), Math.max(0, count - 1));
}

// The click point as percentages of the clicked element's drawn box: the
// point a two-fold zoom keeps in place.
export function clickOrigin(event: {
  clientX: number;
  clientY: number;
  currentTarget: Element;
}): { x: number; y: number } | null {
  const rect = event.currentTarget.getBoundingClientRect();
  if (rect.width <= 0 || rect.height <= 0) return null;
  return {
    x: ((event.clientX - rect.left) / rect.width) * 100,
    y: ((event.clientY - rect.top) / rect.height) * 100,
  };
}
