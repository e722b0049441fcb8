import { useCallback, useEffect } from "react";
import { confirmNative } from "../lib/dialog";
import { invokeCommand } from "../lib/invoke";
import { clampIndex, wrapIndex } from "./useSideLayout";

// How the shown item is deleted: the confirmation's question and title, and
// the command with its arguments.
export interface ViewerDeletion<T> {
  question: string;
  title: string;
  command: string;
  args: (item: T) => Record<string, unknown>;
}

// The item a viewer shows from a page's list: its position kept inside the
// list (the page's index follows when the list shrank), wrap-around steps,
// and deletion of the shown item once the user confirms; after deleting the
// last item of the list the viewer closes.
export function useViewerList<T>(options: {
  items: readonly T[];
  currentIndex: number;
  setCurrentIndex: (index: number) => void;
  isOpen: boolean;
  onClose: () => void;
  refresh: (item: T) => void;
  deletion: ViewerDeletion<T>;
}) {
  const { items, currentIndex, setCurrentIndex, isOpen, onClose, refresh, deletion } = options;
  const count = items.length;
  const position = clampIndex(currentIndex, count);
  const item = count > 0 ? items[position] : null;

  useEffect(() => {
    if (isOpen && count > 0 && currentIndex !== position) setCurrentIndex(position);
  }, [isOpen, count, currentIndex, position, setCurrentIndex]);

  const step = useCallback(
    (delta: number) => {
      if (count > 0) setCurrentIndex(wrapIndex(position + delta, count));
    },
    [count, position, setCurrentIndex],
  );

  const deleteShown = useCallback(async () => {
    if (item === null) return;
    if (!(await confirmNative(deletion.question, deletion.title).catch(() => false))) return;
    try {
      await invokeCommand(deletion.command, deletion.args(item));
    } catch {
      return;
    }
    const wasLast = position === count - 1;
    refresh(item);
    if (wasLast) onClose();
  }, [item, position, count, deletion, refresh, onClose]);

  return { count, position, item, open: isOpen && item !== null, step, deleteShown };
}
