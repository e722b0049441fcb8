// A stand-in for the shell's injected bridge: each command answers from a
// handler; a handler that throws makes the call reject with what it threw,
// as the shell rejects with the Error record or an argument-failure text.

import { vi } from "vitest";

export type Handler = (args: Record<string, unknown>) => unknown;

export function installBridge(handlers: Record<string, Handler>) {
  const callbacks = new Map<number, (payload: unknown) => void>();
  let nextId = 1;
  const invoke = vi.fn(async (command: string, args: Record<string, unknown>) => {
    const handler = handlers[command];
    if (!handler) throw `Command ${command} not found`;
    return handler(args);
  });
  window.__quillory = {
    invoke,
    transformCallback(callback) {
      const id = nextId++;
      callbacks.set(id, callback);
      return id;
    },
  };
  return {
    invoke,
    commands: () => invoke.mock.calls.map(([command]) => command),
    runCallback(id: number, payload?: unknown) {
      const callback = callbacks.get(id);
      if (!callback) throw new Error(`no callback ${id}`);
      callback(payload);
    },
  };
}
