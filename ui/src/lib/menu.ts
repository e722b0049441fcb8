// Native right-click menus. The shell builds GTK menus from resources created
// one by one; a click on an entry comes back through the callback registered
// for it.

import { invokeRaw, transformCallback } from "./bridge";

export interface MenuEntry {
  text: string;
  action: () => void;
  enabled?: boolean;
}

type Resource = [number, string];

function menuRid(created: unknown): unknown {
  return Array.isArray(created) ? created[0] : created;
}

export async function openNativeMenu(
  event: { preventDefault(): void },
  entries: MenuEntry[],
): Promise<void> {
  event.preventDefault();
  const items: Resource[] = [];
  for (const entry of entries) {
    const handler = transformCallback(() => entry.action());
    items.push(
      await invokeRaw<Resource>("plugin:menu|new", {
        kind: "MenuItem",
        options: { text: entry.text, enabled: entry.enabled ?? true },
        handler,
      }),
    );
  }
  const menu = await invokeRaw("plugin:menu|new", { kind: "Menu", options: { items } });
  await invokeRaw("plugin:menu|popup", {
    rid: menuRid(menu),
    kind: "Menu",
    window: null,
    at: null,
  });
}
