// Native menus in page tests: the shell's menu commands answer as the shell
// does, and a test chooses an entry of the last menu by its text.

import { act } from "@testing-library/react";
import type { Handler, installBridge } from "./bridge";

export function menuHandlers(): Record<string, Handler> {
  let nextRid = 1;
  return {
    "plugin:menu|new": (args) => (args.kind === "Menu" ? [nextRid++, "Menu"] : [nextRid++, "MenuItem"]),
    "plugin:menu|popup": () => null,
  };
}

type Bridge = ReturnType<typeof installBridge>;

function entries(bridge: Bridge) {
  const created = bridge.invoke.mock.calls.filter(([name]) => name === "plugin:menu|new");
  const lastMenu = created.map(([, args]) => args.kind).lastIndexOf("Menu");
  const items = created.slice(0, lastMenu).map(([, args]) => args);
  const first = items.map((a) => a.kind).lastIndexOf("Menu") + 1;
  return items.slice(first) as Array<{ options: { text: string; enabled: boolean }; handler: number }>;
}

// The texts and enabled flags of the entries of the last menu shown.
export function lastMenu(bridge: Bridge): Array<[string, boolean]> {
  return entries(bridge).map((e) => [e.options.text, e.options.enabled]);
}

export async function chooseMenuEntry(bridge: Bridge, text: string): Promise<void> {
  const entry = entries(bridge).find((e) => e.options.text === text);
  if (!entry) throw new Error(`no menu entry ${text}`);
  await act(async () => bridge.runCallback(entry.handler));
}
