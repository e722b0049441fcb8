import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installBridge } from "../test/bridge";
import { ErrorProvider } from "./ErrorProvider";
import { UPDATE_CHECK_INTERVAL_MS, UpdateBanner } from "./UpdateBanner";

const BANNER_TEXT = "Update available - A new version of the application is ready to install";

// A back end that behaves like the real one: once the notice is hidden,
// every later check answers false.
function fakeUpdater(options: { available?: boolean; failHide?: boolean } = {}) {
  const state = { available: options.available ?? true, hidden: false, failChecks: false };
  const bridge = installBridge({
    check_for_app_updates: () => {
      if (state.failChecks) throw { display_message: "Update check failed", action: "" };
      return state.available && !state.hidden;
    },
    install_app_update: () => {
      throw { display_message: "Update failed", action: "" };
    },
    hide_app_update_notification: () => {
      state.hidden = true;
      if (options.failHide) throw "could not hide";
      return null;
    },
  });
  const checks = () => bridge.commands().filter((c) => c === "check_for_app_updates").length;
  return { state, bridge, checks };
}

async function advance(ms: number) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

function renderBanner() {
  return render(
    <ErrorProvider>
      <UpdateBanner />
    </ErrorProvider>,
  );
}

describe("UpdateBanner", () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.spyOn(console, "log").mockImplementation(() => {});
    vi.spyOn(console, "error").mockImplementation(() => {});
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it("checks at mount and every 300 seconds until unmounted", async () => {
    const updater = fakeUpdater({ available: false });
    const { unmount } = renderBanner();
    await advance(0);
    expect(updater.checks()).toBe(1);
    expect(console.log).toHaveBeenCalledWith("hasUpdates", false);
    await advance(UPDATE_CHECK_INTERVAL_MS - 1);
    expect(updater.checks()).toBe(1);
    await advance(1);
    expect(updater.checks()).toBe(2);
    await advance(2 * UPDATE_CHECK_INTERVAL_MS);
    expect(updater.checks()).toBe(4);
    unmount();
    await advance(3 * UPDATE_CHECK_INTERVAL_MS);
    expect(updater.checks()).toBe(4);
  });

  it("shows the bar once a check finds an update", async () => {
    const updater = fakeUpdater({ available: false });
    renderBanner();
    await advance(0);
    expect(screen.queryByText(BANNER_TEXT)).toBeNull();
    updater.state.available = true;
    await advance(UPDATE_CHECK_INTERVAL_MS);
    expect(screen.getByText(BANNER_TEXT)).toBeTruthy();
    expect(screen.getByRole("button", { name: "Update and restart" })).toBeTruthy();
  });

  it("keeps the bar when a later check fails", async () => {
    const updater = fakeUpdater();
    renderBanner();
    await advance(0);
    updater.state.failChecks = true;
    await advance(UPDATE_CHECK_INTERVAL_MS);
    expect(screen.getByText(BANNER_TEXT)).toBeTruthy();
    expect(screen.getByText("Update check failed")).toBeTruthy();
    expect(console.error).toHaveBeenCalledWith(
      "Failed to check for updates:",
      expect.objectContaining({ display_message: "Update check failed" }),
    );
  });

  it.each([
    ["the back end hides it", false],
    ["hiding fails", true],
  ])("close hides the bar for the rest of the run when %s", async (_name, failHide) => {
    const updater = fakeUpdater({ failHide });
    renderBanner();
    await advance(0);
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Close" }));
    });
    expect(console.log).toHaveBeenCalledWith("hiding update notification");
    expect(updater.bridge.commands()).toContain("hide_app_update_notification");
    expect(screen.queryByText(BANNER_TEXT)).toBeNull();
    if (failHide) {
      expect(console.error).toHaveBeenCalledWith("Failed to hide update notification:", expect.anything());
    }
    await advance(3 * UPDATE_CHECK_INTERVAL_MS);
    expect(updater.checks()).toBe(4);
    expect(screen.queryByText(BANNER_TEXT)).toBeNull();
  });

  it("leaves the bar in place when the update fails to start", async () => {
    const updater = fakeUpdater();
    renderBanner();
    await advance(0);
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Update and restart" }));
    });
    expect(updater.bridge.commands()).toContain("install_app_update");
    expect(console.error).toHaveBeenCalledWith(
      "Failed to start update:",
      expect.objectContaining({ display_message: "Update failed" }),
    );
    expect(screen.getByText(BANNER_TEXT)).toBeTruthy();
  });
});
