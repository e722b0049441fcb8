// The error object every failed program command turns into, whatever shape the
// failure arrived in (the back end's Error record, a JSON text of one, a
// thrown Error, a bare argument-failure text).

export interface AppError {
  method_name: string;
  display_message: string;
  action: string;
}

export const DEFAULT_ERROR: Readonly<AppError> = Object.freeze({
  method_name: "unknown",
  display_message: "An unexpected error occurred",
  action: "Please try again or contact support if the problem persists",
});

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null;
}

function hasDisplayMessage(
  value: unknown,
): value is Record<string, unknown> & { display_message: string } {
  return isObject(value) && typeof value.display_message === "string";
}

function textOr(value: unknown, fallback: string): string {
  return value === undefined || value === null ? fallback : String(value);
}

function fromErrorRecord(record: Record<string, unknown> & { display_message: string }): AppError {
  return {
    method_name: textOr(record.method_name, DEFAULT_ERROR.method_name),
    display_message: record.display_message,
    action: textOr(record.action, DEFAULT_ERROR.action),
  };
}

function parsedPayload(payload: unknown): unknown {
  if (typeof payload !== "string") return payload;
  try {
    return JSON.parse(payload);
  } catch {
    return payload;
  }
}

export function normalizeError(failure: unknown): AppError {
  if (hasDisplayMessage(failure)) return fromErrorRecord(failure);
  if (isObject(failure) && "payload" in failure) {
    const payload = parsedPayload(failure.payload);
    if (hasDisplayMessage(payload)) return fromErrorRecord(payload);
    // A payload that is no error record tells nothing; the failure's own
    // message, if it has one, still does.
  }
  if (isObject(failure) && typeof failure.message === "string") {
    return { ...DEFAULT_ERROR, display_message: failure.message };
  }
  if (typeof failure === "string" && failure.trim() !== "") {
    return { ...DEFAULT_ERROR, display_message: failure };
  }
  return { ...DEFAULT_ERROR };
}
