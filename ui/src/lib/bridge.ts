// The page side of the native shell's IPC. The shell injects
// `window.__quillory` into every page at document start; everything that talks
// to the back end goes through the two functions below, so tests replace the
// bridge object and nothing else.

export interface QuilloryBridge {
  invoke(command: string, args: Record<string, unknown>): Promise<unknown>;
  transformCallback(callback: (payload: unknown) => void, once?: boolean): number;
}

declare global {
  interface Window {
    __quillory?: QuilloryBridge;
  }
}

function bridge(): QuilloryBridge {
  const found = window.__quillory;
  if (!found) {
    // Only outside the application window (a plain browser): say so plainly
    // instead of failing later with a TypeError.
    throw new Error("The application bridge is not available");
  }
  return found;
}

// Calls a command without any error handling of its own: the shell's
// `plugin:` commands use this directly, program commands go through
// invokeCommand.
export async function invokeRaw<T = unknown>(
  command: string,
  args: Record<string, unknown> = {},
): Promise<T> {
  return (await bridge().invoke(command, args)) as T;
}

// Registers a function the back end can call later (menu clicks, events) and
// returns the id the back end knows it by.
export function transformCallback(
  callback: (payload: unknown) => void,
  once = false,
): number {
  return bridge().transformCallback(callback, once);
}
