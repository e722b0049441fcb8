import { describe, expect, it, vi } from "vitest";
import { installBridge } from "../test/bridge";
import { DEFAULT_ERROR, normalizeError, type AppError } from "./errors";
import { ErrorSink } from "./errorSink";
import { invokeCommand } from "./invoke";

const backendError: AppError = {
  method_name: "list_images",
  display_message: "Could not retrieve image information",
  action: "Please refresh the image list and try again",
};

describe("normalizeError", () => {
  it.each<[string, unknown, AppError]>([
    ["an Error record", backendError, backendError],
    [
      "a record with an empty action keeps it empty",
      { method_name: "m", display_message: "shown", action: "" },
      { method_name: "m", display_message: "shown", action: "" },
    ],
    [
      "a record without method_name and action",
      { display_message: "shown" },
      { ...DEFAULT_ERROR, display_message: "shown" },
    ],
    [
      "null method_name and action",
      { method_name: null, display_message: "shown", action: null },
      { ...DEFAULT_ERROR, display_message: "shown" },
    ],
    [
      "non-text method_name and action become text",
      { method_name: 7, display_message: "shown", action: false },
      { method_name: "7", display_message: "shown", action: "false" },
    ],
    ["a payload holding the JSON text of a record", { payload: JSON.stringify(backendError) }, backendError],
    ["a payload holding a record", { payload: backendError }, backendError],
    [
      "an unparsable payload falls back to the message",
      { payload: "{not json", message: "boom" },
      { ...DEFAULT_ERROR, display_message: "boom" },
    ],
    ["a payload that is no record and nothing else", { payload: "42" }, DEFAULT_ERROR],
    ["a thrown Error", new Error("bridge gone"), { ...DEFAULT_ERROR, display_message: "bridge gone" }],
    [
      "a display_message that is not text is ignored",
      { display_message: 5, message: "fallback" },
      { ...DEFAULT_ERROR, display_message: "fallback" },
    ],
    [
      "an argument-failure text",
      "invalid args `folderId` for command `list_images`: missing",
      { ...DEFAULT_ERROR, display_message: "invalid args `folderId` for command `list_images`: missing" },
    ],
    ["a text of blanks only", "  \n\t ", DEFAULT_ERROR],
    ["the empty text", "", DEFAULT_ERROR],
    ["null", null, DEFAULT_ERROR],
    ["undefined", undefined, DEFAULT_ERROR],
    ["a number", 404, DEFAULT_ERROR],
    ["an empty object", {}, DEFAULT_ERROR],
  ])("%s", (_name, failure, expected) => {
    expect(normalizeError(failure)).toEqual(expected);
  });

  it("never hands out the shared default object", () => {
    const error = normalizeError(null);
    error.display_message = "changed";
    expect(DEFAULT_ERROR.display_message).toBe("An unexpected error occurred");
  });
});

describe("invokeCommand", () => {
  it("resolves with the command's result and passes the arguments through", async () => {
    const bridge = installBridge({ list_folders: () => [{ id: 1 }] });
    await expect(invokeCommand("list_folders", { folderId: 3 })).resolves.toEqual([{ id: 1 }]);
    expect(bridge.invoke).toHaveBeenCalledWith("list_folders", { folderId: 3 });
  });

  it("sends an empty object when no arguments are given", async () => {
    const bridge = installBridge({ get_user_info: () => null });
    await invokeCommand("get_user_info");
    expect(bridge.invoke).toHaveBeenCalledWith("get_user_info", {});
  });

  it("reports the normalised failure before rejecting with the same object", async () => {
    installBridge({});
    const order: string[] = [];
    const handler = vi.fn((_error: AppError) => order.push("reported"));
    ErrorSink.register(handler);
    try {
      const rejection = await invokeCommand("nope").catch((error: unknown) => {
        order.push("rejected");
        return error;
      });
      expect(rejection).toEqual({ ...DEFAULT_ERROR, display_message: "Command nope not found" });
      expect(handler).toHaveBeenCalledWith(rejection);
      expect(handler.mock.calls[0][0]).toBe(rejection);
      expect(order).toEqual(["reported", "rejected"]);
    } finally {
      ErrorSink.unregister(handler);
    }
  });

  it("reports a missing bridge like any other failure", async () => {
    const handler = vi.fn();
    ErrorSink.register(handler);
    try {
      await expect(invokeCommand("list_folders")).rejects.toMatchObject({
        display_message: "The application bridge is not available",
      });
      expect(handler).toHaveBeenCalledTimes(1);
    } finally {
      ErrorSink.unregister(handler);
    }
  });
});

describe("ErrorSink", () => {
  it("keeps a newer handler when an older one unregisters", () => {
    const older = vi.fn();
    const newer = vi.fn();
    ErrorSink.register(older);
    ErrorSink.register(newer);
    ErrorSink.unregister(older);
    ErrorSink.report(backendError);
    expect(older).not.toHaveBeenCalled();
    expect(newer).toHaveBeenCalledWith(backendError);
    ErrorSink.unregister(newer);
  });

  it("only logs a report while no handler is registered", () => {
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    ErrorSink.report(backendError);
    expect(log).toHaveBeenCalledWith("Unhandled app error", backendError);
  });
});
