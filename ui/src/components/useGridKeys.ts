import { useEffect } from "react";
import { isTextEntry } from "./useSideLayout";

// The keys of a page's gallery grid: Delete deletes the selection, Ctrl+A
// (or Cmd+A) selects what is visible, Escape clears the selection when the
// page gives `clear`. They act only while nothing lies over the grid
// (`blocked`: a viewer has its own keys, and a dialog must not let Delete or
// Escape change the selection it is working on) and never on keys typed
// into a text field.
export function useGridKeys(
  blocked: boolean,
  actions: { deleteSelection: () => void; selectVisible: () => void; clear?: () => void },
) {
  const { deleteSelection, selectVisible, clear } = actions;
  useEffect(() => {
    const onKey = (event: KeyboardEvent) => {
      if (blocked || isTextEntry(event.target)) return;
      if (event.key === "Delete") {
        event.preventDefault();
        deleteSelection();
      } else if ((event.ctrlKey || event.metaKey) && (event.key === "a" || event.key === "A")) {
        event.preventDefault();
        selectVisible();
      } else if (event.key === "Escape" && clear) {
        clear();
      }
    };
    document.addEventListener("keydown", onKey);
    return () => document.removeEventListener("keydown", onKey);
  }, [blocked, deleteSelection, selectVisible, clear]);
}
