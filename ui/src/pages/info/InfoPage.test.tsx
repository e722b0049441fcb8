import { act, fireEvent, render, screen } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import { RootLayout } from "../../components/RootLayout";
import { installBridge, type Handler } from "../../test/bridge";
import { InfoPage } from "./InfoPage";

const NOTE_COUNTS: Array<[string, number]> = [
  ["0.7.2", 2], ["0.7.1", 6], ["0.7.0", 6], ["0.6.3", 1], ["0.6.2", 4], ["0.6.1", 2],
  ["0.6.0", 2], ["0.5.1", 9], ["0.5.0", 3], ["0.4.1", 1], ["0.4.0", 2], ["0.3.0", 3],
  ["0.2.1", 4], ["0.2.0", 4], ["0.1.29", 3], ["0.1.28", 3], ["0.1.27", 2], ["0.1.26", 4],
];

function renderInfo(handlers: Record<string, Handler>) {
  const bridge = installBridge({ check_for_app_updates: () => false, ...handlers });
  render(
    <RootLayout>
      <InfoPage />
    </RootLayout>,
  );
  return bridge;
}

const versionLine = () => screen.getByText(/^Version:/).textContent;

describe("InfoPage", () => {
  beforeEach(() => {
    vi.spyOn(console, "log").mockImplementation(() => {});
  });

  it("shows the running version once the shell answers", async () => {
    let answer: (version: string) => void = () => {};
    const bridge = renderInfo({
      "plugin:app|version": () => new Promise<string>((resolve) => (answer = resolve)),
    });
    expect(versionLine()).toBe("Version: ");
    await act(async () => answer("0.7.2"));
    expect(versionLine()).toBe("Version: 0.7.2");
    expect(screen.getByRole("heading", { level: 1, name: "Quillory" })).toBeTruthy();
    expect(bridge.invoke).toHaveBeenCalledWith("plugin:app|version", {});
  });

  it("leaves the number out and opens no dialog when the version request fails", async () => {
    renderInfo({});
    await act(async () => {});
    expect(versionLine()).toBe("Version: ");
    expect(screen.queryByRole("alertdialog")).toBeNull();
  });

  it("lists the release notes newest first with every version's notes", async () => {
    renderInfo({ "plugin:app|version": () => "0.7.2" });
    await act(async () => {});
    const cards = screen.getAllByRole("heading", { level: 3 }).map((h) => h.closest("section")!);
    expect(cards.map((card) => [card.querySelector("h3")!.textContent, card.querySelectorAll("li").length])).toEqual(
      NOTE_COUNTS.map(([version, count]) => [`Version ${version}`, count]),
    );
  });

  it("opens the log file on every click and shows its failure in the dialog", async () => {
    let opened = 0;
    const bridge = renderInfo({
      "plugin:app|version": () => "0.7.2",
      open_log_file: () => {
        opened += 1;
        if (opened === 2) {
          throw { method_name: "open_log_file", display_message: "Unable to open log file", action: "" };
        }
        return null;
      },
    });
    const link = screen.getByRole("link", { name: "Open log file" });
    expect(link.getAttribute("href")).toBe("#");
    await act(async () => fireEvent.click(link));
    expect(screen.queryByRole("alertdialog")).toBeNull();
    await act(async () => fireEvent.click(link));
    expect(bridge.commands().filter((c) => c === "open_log_file")).toHaveLength(2);
    expect(screen.getByRole("alertdialog").textContent).toContain("Unable to open log file");
    expect(versionLine()).toBe("Version: 0.7.2");
  });

  it("links back home with a plain link", () => {
    renderInfo({ "plugin:app|version": () => "0.7.2" });
    expect(screen.getByRole("link", { name: "Home" }).getAttribute("href")).toBe("/");
  });
});
