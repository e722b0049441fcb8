// invokeCommand: the only way pages call the program's own commands. Every
// failure is shown in the error dialog before the caller sees the rejection,
// so pages never have to present command errors themselves.

import { invokeRaw } from "./bridge";
import { normalizeError, type AppError } from "./errors";
import { ErrorSink } from "./errorSink";

export async function invokeCommand<T = unknown>(
  command: string,
  args: Record<string, unknown> = {},
): Promise<T> {
  return invokeCommandUnreported<T>(command, args).catch((error: AppError) => {
    ErrorSink.report(error);
    throw error;
  });
}

// For an action of several calls that reports its outcome as one: a failure
// is handed back as an AppError and not shown, and the caller shows what the
// whole action did (ErrorSink.report) once it has ended.
export async function invokeCommandUnreported<T = unknown>(
  command: string,
  args: Record<string, unknown> = {},
): Promise<T> {
  try {
    return await invokeRaw<T>(command, args);
  } catch (failure) {
    throw normalizeError(failure);
  }
}
