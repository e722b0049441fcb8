// invokeCommand: the only way pages call the program's own commands. Every
// failure is shown in the error dialog before the caller sees the rejection,
// so pages never have to present command errors themselves.

import { invokeRaw } from "./bridge";
import { normalizeError } from "./errors";
import { ErrorSink } from "./errorSink";

export async function invokeCommand<T = unknown>(
  command: string,
  args: Record<string, unknown> = {},
): Promise<T> {
  try {
    return await invokeRaw<T>(command, args);
  } catch (failure) {
    const error = normalizeError(failure);
    ErrorSink.report(error);
    throw error;
  }
}
