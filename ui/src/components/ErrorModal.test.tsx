import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { invokeCommand } from "../lib/invoke";
import { installBridge } from "../test/bridge";
import { ErrorProvider } from "./ErrorProvider";

function renderWithFailures(failures: Record<string, unknown>) {
  installBridge(
    Object.fromEntries(
      Object.entries(failures).map(([command, failure]) => [
        command,
        () => {
          throw failure;
        },
      ]),
    ),
  );
  render(
    <ErrorProvider>
      <p>page</p>
    </ErrorProvider>,
  );
}

async function fail(command: string) {
  await act(async () => {
    await invokeCommand(command).catch(() => {});
  });
}

describe("ErrorModal through ErrorProvider", () => {
  it("shows nothing until a command fails, then the back end's texts", async () => {
    renderWithFailures({
      open_log_file: {
        method_name: "open_log_file",
        display_message: "Unable to open log file",
        action: "Please check the log directory",
      },
    });
    expect(screen.queryByRole("alertdialog")).toBeNull();
    await fail("open_log_file");
    const dialog = screen.getByRole("alertdialog");
    expect(dialog.textContent).toContain("Something went wrong");
    expect(dialog.textContent).toContain("Unable to open log file");
    expect(screen.getByTestId("error-action").textContent).toBe("Please check the log directory");
    expect(screen.getByText("page")).toBeTruthy();
  });

  it("leaves out the action box when the action is empty", async () => {
    renderWithFailures({ x: { method_name: "x", display_message: "no action here", action: "" } });
    await fail("x");
    expect(screen.getByText("no action here")).toBeTruthy();
    expect(screen.queryByTestId("error-action")).toBeNull();
  });

  it("shows the defaults for a text of blanks", async () => {
    renderWithFailures({ x: "   " });
    await fail("x");
    expect(screen.getByText("An unexpected error occurred")).toBeTruthy();
    expect(screen.getByText("Please try again or contact support if the problem persists")).toBeTruthy();
  });

  it("renders markup in a message as text", async () => {
    renderWithFailures({ x: { display_message: '<img src=x onerror="alert(1)">bad', action: "<b>a</b>" } });
    await fail("x");
    const dialog = screen.getByRole("alertdialog");
    expect(dialog.querySelector("img")).toBeNull();
    expect(dialog.querySelector("b")).toBeNull();
    expect(screen.getByText('<img src=x onerror="alert(1)">bad')).toBeTruthy();
  });

  it("replaces a shown error with a later one", async () => {
    renderWithFailures({ first: "first failure", second: "second failure" });
    await fail("first");
    await fail("second");
    expect(screen.getAllByRole("alertdialog")).toHaveLength(1);
    expect(screen.queryByText("first failure")).toBeNull();
    expect(screen.getByText("second failure")).toBeTruthy();
  });

  it.each([
    ["the Close button", () => fireEvent.click(screen.getByRole("button", { name: "Close" }))],
    ["the Escape key", () => fireEvent.keyDown(window, { key: "Escape" })],
  ])("closes with %s", async (_name, close) => {
    renderWithFailures({ x: "failure" });
    await fail("x");
    act(close);
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });

  it("stays open on other keys and on a click on the dark layer", async () => {
    renderWithFailures({ x: "failure" });
    await fail("x");
    fireEvent.keyDown(window, { key: "Enter" });
    const layer = screen.getByRole("alertdialog").parentElement!;
    fireEvent.click(layer);
    expect(screen.getByRole("alertdialog")).toBeTruthy();
  });

  it("stops receiving reports once unmounted", async () => {
    installBridge({ x: () => Promise.reject("failure") });
    const { unmount } = render(
      <ErrorProvider>
        <p>page</p>
      </ErrorProvider>,
    );
    unmount();
    const log = vi.spyOn(console, "error").mockImplementation(() => {});
    await fail("x");
    expect(log).toHaveBeenCalledWith(
      "Unhandled app error",
      expect.objectContaining({ display_message: "failure" }),
    );
  });
});
