import { useCallback, useRef, useState } from "react";
import { invokeCommand } from "../../lib/invoke";
import { mergeById, type Image, type Video } from "../../lib/media";
import { listArguments, PAGE_SIZE } from "./folderMenus";

export type Kind = "image" | "video";

export interface Filters {
  searchTerm: string;
  start: number | null;
  end: number | null;
  peopleIds: number[];
}

interface TabList<T> {
  items: T[];
  more: boolean;
  selected: number[];
}

const EMPTY = { items: [], more: true, selected: [] };

// The images and videos lists of the folder page with their paging and
// selections. Both tabs share one loading flag. A load that starts the list
// anew makes any answer still on its way for that tab stale: it is dropped,
// so a late page of an earlier search or listing never mixes into the new
// results.
export function useGalleryLists(folderId: number | null) {
  const [images, setImages] = useState<TabList<Image>>(EMPTY);
  const [videos, setVideos] = useState<TabList<Video>>(EMPTY);
  const [loading, setLoading] = useState(false);
  const inFlight = useRef(0);
  const generation = useRef<Record<Kind, number>>({ image: 0, video: 0 });
  const held = useRef<Record<Kind, number>>({ image: 0, video: 0 });
  const pending = useRef<Record<Kind, boolean>>({ image: false, video: false });

  const setter = useCallback(
    (kind: Kind) =>
      (kind === "image" ? setImages : setVideos) as (
        update: (old: TabList<Image | Video>) => TabList<Image | Video>,
      ) => void,
    [],
  );

  const load = useCallback(
    async (kind: Kind, reset: boolean, referenceId: number | null, filters: Filters) => {
      // One page at a time per tab unless the list starts anew.
      if (!reset && pending.current[kind]) return;
      if (reset) generation.current[kind] += 1;
      const mine = generation.current[kind];
      pending.current[kind] = true;
      inFlight.current += 1;
      setLoading(true);
      try {
        const answer = await invokeCommand<Array<Image | Video>>(
          kind === "image" ? "list_images" : "list_videos",
          listArguments({
            kind,
            folderId,
            offset: reset ? 0 : held.current[kind],
            referenceId,
            ...filters,
          }),
        );
        if (generation.current[kind] !== mine) return;
        setter(kind)((old) => {
          const items = mergeById(reset ? [] : old.items, answer);
          held.current[kind] = items.length;
          const ids = new Set(items.map((i) => i.id));
          return { items, more: answer.length === PAGE_SIZE, selected: old.selected.filter((id) => ids.has(id)) };
        });
      } catch {
        // Shown in the error dialog; the list stays as it was.
      } finally {
        if (generation.current[kind] === mine) pending.current[kind] = false;
        inFlight.current -= 1;
        if (inFlight.current === 0) setLoading(false);
      }
    },
    [folderId, setter],
  );

  const setSelection = useCallback(
    (kind: Kind, update: (old: number[]) => number[]) =>
      setter(kind)((old) => ({ ...old, selected: update(old.selected) })),
    [setter],
  );

  const toggle = useCallback(
    (kind: Kind, id: number) =>
      setSelection(kind, (old) => (old.includes(id) ? old.filter((x) => x !== id) : [...old, id])),
    [setSelection],
  );

  // Removes items (deleted ones) from the list and the selection.
  const drop = useCallback(
    (kind: Kind, ids: readonly number[]) => {
      const gone = new Set(ids);
      setter(kind)((old) => {
        const items = old.items.filter((i) => !gone.has(i.id));
        held.current[kind] = items.length;
        return { ...old, items, selected: old.selected.filter((id) => !gone.has(id)) };
      });
    },
    [setter],
  );

  return { images, videos, loading, load, setSelection, toggle, drop };
}
