import { describe, expect, it, vi } from "vitest";
import { installBridge } from "../test/bridge";
import { confirmNative } from "./dialog";
import { listen } from "./events";
import { ErrorSink } from "./errorSink";
import { openNativeMenu } from "./menu";

describe("openNativeMenu", () => {
  it("creates every entry, then the menu, then pops it up at the pointer", async () => {
    let nextRid = 10;
    const bridge = installBridge({
      "plugin:menu|new": (args) => (args.kind === "Menu" ? 99 : [nextRid++, "MenuItem"]),
      "plugin:menu|popup": () => null,
    });
    const event = { preventDefault: vi.fn() };
    const copy = vi.fn();
    const remove = vi.fn();
    await openNativeMenu(event, [
      { text: "Copy", action: copy },
      { text: "Delete", action: remove, enabled: false },
    ]);

    expect(event.preventDefault).toHaveBeenCalled();
    const calls = bridge.invoke.mock.calls;
    expect(calls.map(([command, args]) => [command, args.kind])).toEqual([
      ["plugin:menu|new", "MenuItem"],
      ["plugin:menu|new", "MenuItem"],
      ["plugin:menu|new", "Menu"],
      ["plugin:menu|popup", "Menu"],
    ]);
    expect(calls[0][1].options).toEqual({ text: "Copy", enabled: true });
    expect(calls[1][1].options).toEqual({ text: "Delete", enabled: false });
    expect(calls[2][1].options).toEqual({ items: [[10, "MenuItem"], [11, "MenuItem"]] });
    expect(calls[3][1]).toEqual({ rid: 99, kind: "Menu", window: null, at: null });

    bridge.runCallback(calls[0][1].handler as number);
    expect(copy).toHaveBeenCalledTimes(1);
    expect(remove).not.toHaveBeenCalled();
  });

  it("rejects to the caller without opening the error dialog", async () => {
    installBridge({});
    const handler = vi.fn();
    ErrorSink.register(handler);
    try {
      await expect(
        openNativeMenu({ preventDefault() {} }, [{ text: "x", action() {} }]),
      ).rejects.toBe("Command plugin:menu|new not found");
      expect(handler).not.toHaveBeenCalled();
    } finally {
      ErrorSink.unregister(handler);
    }
  });
});

describe("confirmNative", () => {
  it.each([
    [true, true],
    [false, false],
  ])("asks a warning and answers %s for %s", async (answer, expected) => {
    const bridge = installBridge({ "plugin:dialog|ask": () => answer });
    await expect(confirmNative("Are you sure you want to delete this image?", "Image deletion")).resolves.toBe(
      expected,
    );
    expect(bridge.invoke).toHaveBeenCalledWith("plugin:dialog|ask", {
      message: "Are you sure you want to delete this image?",
      title: "Image deletion",
      kind: "warning",
    });
  });
});

describe("listen", () => {
  it("delivers payloads to the handler and unlistens by the returned id", async () => {
    const bridge = installBridge({
      "plugin:event|listen": () => 5,
      "plugin:event|unlisten": () => null,
    });
    const handler = vi.fn();
    const unlisten = await listen("download-progress", handler);
    const { event, handler: callbackId } = bridge.invoke.mock.calls[0][1];
    expect(event).toBe("download-progress");
    bridge.runCallback(callbackId as number, { payload: { status: "starting" } });
    expect(handler).toHaveBeenCalledWith({ payload: { status: "starting" } });
    await unlisten();
    expect(bridge.invoke).toHaveBeenLastCalledWith("plugin:event|unlisten", {
      event: "download-progress",
      eventId: 5,
    });
  });
});
