// Native menus in page tests: the bridge answers the shell's menu calls, and
// a test "clicks" an entry by running the callback registered for its text.
import { act } from "@testing-library/react";
import type { Handler, installBridge } from "./bridge";

export function menuHandlers(): Record<string, Handler> {
  let nextRid = 1;
  return {
    "plugin:menu|new": (args) => (args.kind === "Menu" ? 0 : [nextRid++, "MenuItem"]),
    "plugin:menu|popup": () => null,
  };
}

type Bridge = ReturnType<typeof installBridge>;

// The texts of the entries of the menu built last.
export function lastMenuTexts(bridge: Bridge): string[] {
  const calls = bridge.invoke.mock.calls.filter(([name]) => name === "plugin:menu|new");
  const menus = calls.map(([, args], index) => ({ args, index })).filter(({ args }) => args.kind === "Menu");
  const last = menus[menus.length - 1];
  const before = menus.length > 1 ? menus[menus.length - 2].index + 1 : 0;
  return calls
    .slice(before, last.index)
    .map(([, args]) => (args.options as { text: string }).text);
}

// Chooses the entry of that text in the menu built last.
export async function chooseMenuEntry(bridge: Bridge, text: string) {
  const calls = bridge.invoke.mock.calls.filter(([name]) => name === "plugin:menu|new");
  const entry = [...calls].reverse().find(([, args]) => (args.options as { text?: string }).text === text);
  if (!entry) throw new Error(`no menu entry "${text}"`);
  await act(async () => bridge.runCallback(entry[1].handler as number));
}
