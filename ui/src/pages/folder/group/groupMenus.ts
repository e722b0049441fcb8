// The right-click menus of the group page, built anew for every click. The
// grid's menu adds the selection entries; the ungrouped images have no group
// to be removed from.

import type { MenuEntry } from "../../../lib/menu";

export interface GroupMenuActions {
  removeFromGroup(): void;
  remove(): void;
  deleteSelected(): void;
  removeSelectedFromGroup(): void;
  unselectAll(): void;
  moveSelected(): void;
}

export function groupImageMenu(
  where: { fromGrid: boolean; ungrouped: boolean; hasSelection: boolean },
  a: GroupMenuActions,
): MenuEntry[] {
  const { fromGrid, ungrouped, hasSelection } = where;
  const entries: MenuEntry[] = [];
  if (!ungrouped) entries.push({ text: "Remove from group", action: a.removeFromGroup });
  entries.push({ text: "Delete", action: a.remove });
  if (!fromGrid) return entries;
  entries.push({ text: "Delete selected images", action: a.deleteSelected, enabled: hasSelection });
  if (!ungrouped) {
    entries.push({ text: "Remove selected from group", action: a.removeSelectedFromGroup, enabled: hasSelection });
  }
  entries.push(
    { text: "Unselect all", action: a.unselectAll, enabled: hasSelection },
    { text: "Move selected to another group", action: a.moveSelected, enabled: hasSelection },
  );
  return entries;
}
