// The one place command failures are reported to. The root layout's
// ErrorProvider registers itself here; code outside React (invokeCommand)
// only needs to report.

import type { AppError } from "./errors";

export type ErrorHandler = (error: AppError) => void;

let current: ErrorHandler | null = null;

export const ErrorSink = {
  register(handler: ErrorHandler): void {
    current = handler;
  },
  // A provider that unmounts after another one registered must not remove
  // the newer registration.
  unregister(handler: ErrorHandler): void {
    if (current === handler) current = null;
  },
  report(error: AppError): void {
    if (current) {
      current(error);
    } else {
      console.error("Unhandled app error", error);
    }
  },
};
