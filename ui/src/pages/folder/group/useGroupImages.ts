import { useCallback, useRef, useState } from "react";
import { invokeCommand } from "../../../lib/invoke";
import { mergeById, type Image } from "../../../lib/media";
import { PAGE_SIZE } from "../folderMenus";

interface ListState {
  items: Image[];
  selected: number[];
}

// The images of one group (or the folder's ungrouped images, group id -1),
// page by page, with the selection. Each answer is merged by id: a known id
// is replaced in place, new ids are appended, so a page that repeats an
// image after the filling pass moved things around never shows it twice.
// The list changes only by loads and by the page's own removals. `busy`
// wraps any other call that shares the page's one loading flag.
export function useGroupImages(folderId: number | null, groupId: number | null) {
  const [list, setList] = useState<ListState>({ items: [], selected: [] });
  const [more, setMore] = useState(true);
  const [inFlight, setInFlight] = useState(0);
  const held = useRef(0);
  const pending = useRef(false);

  const busy = useCallback(async <T,>(work: () => Promise<T>): Promise<T> => {
    setInFlight((n) => n + 1);
    try {
      return await work();
    } finally {
      setInFlight((n) => n - 1);
    }
  }, []);

  // One page at a time: offset 0 on entry, then the number already held.
  const load = useCallback(async () => {
    if (pending.current) return;
    pending.current = true;
    const offset = held.current;
    try {
      const answer = await busy(() =>
        invokeCommand<Image[]>("get_group_images", { groupId, folderId, offset, limit: PAGE_SIZE }),
      );
      setList((old) => {
        const items = mergeById(offset === 0 ? [] : old.items, answer);
        held.current = items.length;
        const ids = new Set(items.map((i) => i.id));
        return { items, selected: old.selected.filter((id) => ids.has(id)) };
      });
      setMore(answer.length === PAGE_SIZE);
    } catch {
      // Shown in the error dialog; the list stays as it was.
    } finally {
      pending.current = false;
    }
  }, [busy, folderId, groupId]);

  const setSelected = useCallback(
    (update: (old: number[]) => number[]) => setList((old) => ({ ...old, selected: update(old.selected) })),
    [],
  );

  const toggle = useCallback(
    (id: number) => setSelected((old) => (old.includes(id) ? old.filter((x) => x !== id) : [...old, id])),
    [setSelected],
  );

  // Takes images out of the list and the selection.
  const drop = useCallback((ids: readonly number[]) => {
    const gone = new Set(ids);
    setList((old) => {
      const items = old.items.filter((i) => !gone.has(i.id));
      held.current = items.length;
      return { items, selected: old.selected.filter((id) => !gone.has(id)) };
    });
  }, []);

  return { ...list, more, setSelected, loading: inFlight > 0, load, busy, toggle, drop };
}
