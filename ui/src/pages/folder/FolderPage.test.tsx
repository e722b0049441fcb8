import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installBridge, type Handler } from "../../test/bridge";
import { FolderPage } from "./FolderPage";

beforeEach(() => {
  vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(844);
  // The grid itself is as tall as all its rows; only the scroll container
  // has the window's height.
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockImplementation(function (this: HTMLElement) {
    return this.classList.contains("gallery-grid") ? parseFloat(this.style.height || "0") : 800;
  });
  window.history.replaceState(null, "", "/folder?id=3");
});
afterEach(() => window.history.replaceState(null, "", "/"));

const image = (id: number) => ({ id, path: `/lib/${id}.jpg`, thumbnail_path: null, is_indexed: true });

async function settle() {
  for (let i = 0; i < 3; i++) {
    await act(async () => {
      await new Promise((resolve) => requestAnimationFrame(() => resolve(null)));
    });
  }
}

async function openPage(handlers: Record<string, Handler>) {
  const bridge = installBridge({
    get_app_settings: () => ({ use_local_search: false, gallery_size: "md" }),
    list_groups: () => [],
    list_collections: () => [],
    list_faces: () => [],
    list_images: () => [1, 2, 3, 4, 5].map(image),
    list_videos: () => [{ id: 1, path: "/lib/c.webm", thumbnail_path: null, duration: 4 }],
    ...handlers,
  });
  render(<FolderPage />);
  await settle();
  const calls = (command: string) =>
    bridge.invoke.mock.calls.filter(([name]) => name === command).map(([, args]) => args);
  const tileIds = (kind = "image") =>
    [...document.querySelectorAll<HTMLElement>(`.gallery-tile[data-kind='${kind}']`)].map((t) => Number(t.dataset.id));
  return { bridge, calls, tileIds };
}

describe("FolderPage", () => {
  it("asks for the first page once, through the grid, and renders only the rows in view", async () => {
    const { calls, tileIds } = await openPage({
      list_images: () => Array.from({ length: 96 }, (_, i) => image(i + 1)),
    });
    expect(calls("list_images")).toEqual([
      { folderId: 3, offset: 0, limit: 96, searchTerm: "", imageId: null, peopleIds: [] },
    ]);
    expect(calls("list_collections")).toEqual([{ folderId: 3, loadImages: false, limit: 1000, offset: 0 }]);
    expect(tileIds()).toEqual(Array.from({ length: 12 }, (_, i) => i + 1));
  });

  it("asks for the videos once on the first visit of their tab", async () => {
    const { calls, tileIds } = await openPage({});
    fireEvent.click(screen.getByRole("button", { name: "Videos" }));
    await settle();
    expect(calls("list_videos")).toEqual([
      { folderId: 3, offset: 0, limit: 96, searchTerm: "", videoId: null, peopleIds: [] },
    ]);
    expect(tileIds("video")).toEqual([1]);
    expect(screen.getByText("0:04")).toBeTruthy();
  });

  it("deletes the selection one by one after the question, and only then drops the tiles", async () => {
    const { calls, tileIds } = await openPage({
      "plugin:dialog|ask": () => true,
      delete_image: () => null,
    });
    for (const id of [4, 2, 5]) {
      fireEvent.click(document.querySelector(`.gallery-tile[data-id='${id}']`)!);
    }
    fireEvent.keyDown(document.body, { key: "Delete" });
    await settle();
    expect(calls("plugin:dialog|ask")).toEqual([
      { message: "Are you sure you want to delete 3 images?", title: "Image deletion", kind: "warning" },
    ]);
    expect(calls("delete_image")).toEqual([{ imageId: 4 }, { imageId: 2 }, { imageId: 5 }]);
    expect(tileIds()).toEqual([1, 3]);
  });

  it("leaves list and selection alone when a deletion fails half way", async () => {
    const { calls, tileIds } = await openPage({
      "plugin:dialog|ask": () => true,
      delete_image: (args) => {
        if (args.imageId === 2) throw { method_name: "delete_image", display_message: "gone", action: "" };
        return null;
      },
    });
    for (const id of [1, 2, 3]) fireEvent.click(document.querySelector(`.gallery-tile[data-id='${id}']`)!);
    fireEvent.keyDown(document.body, { key: "Delete" });
    await settle();
    expect(calls("delete_image")).toEqual([{ imageId: 1 }, { imageId: 2 }]);
    expect(tileIds()).toEqual([1, 2, 3, 4, 5]);
    expect(document.querySelectorAll(".gallery-tile-check")).toHaveLength(3);
  });

  it("lets Delete and Ctrl+A edit a text field instead of the gallery", async () => {
    const { calls } = await openPage({ "plugin:dialog|ask": () => true });
    fireEvent.click(document.querySelector(".gallery-tile[data-id='1']")!);
    const search = screen.getByPlaceholderText("Search images...");
    fireEvent.keyDown(search, { key: "Delete" });
    fireEvent.keyDown(search, { key: "a", ctrlKey: true });
    await settle();
    expect(calls("plugin:dialog|ask")).toEqual([]);
    expect(document.querySelectorAll(".gallery-tile-check")).toHaveLength(1);
    fireEvent.keyDown(document.body, { key: "a", ctrlKey: true });
    await settle();
    expect(document.querySelectorAll(".gallery-tile-check")).toHaveLength(5);
  });

  it("drops a late page of the plain listing once a similarity search has started", async () => {
    let release: (value: unknown) => void = () => {};
    let nextRid = 1;
    const { bridge, calls, tileIds } = await openPage({
      list_images: (args) =>
        args.imageId !== null
          ? [image(500)]
          : args.offset === 0
            ? Array.from({ length: 96 }, (_, i) => image(i + 1))
            : new Promise((resolve) => (release = resolve)),
      "plugin:menu|new": (args) => (args.kind === "Menu" ? 0 : [nextRid++, "MenuItem"]),
      "plugin:menu|popup": () => null,
    });
    // Scroll near the end: the grid asks for the page at offset 96.
    const box = document.querySelector<HTMLElement>(".gallery-scroll")!;
    Object.defineProperty(box, "scrollTop", { configurable: true, value: 28 * 277 });
    fireEvent.scroll(box);
    await settle();
    expect(calls("list_images").map((a) => a.offset)).toEqual([0, 96]);

    fireEvent.contextMenu(document.querySelector(".gallery-tile")!);
    await settle();
    const entry = bridge.invoke.mock.calls.find(
      ([name, args]) => name === "plugin:menu|new" && (args.options as { text?: string }).text === "Find similar images",
    )!;
    await act(async () => bridge.runCallback(entry[1].handler as number));
    await settle();
    expect(tileIds()).toEqual([500]);
    await act(async () => release([97, 98].map(image)));
    await settle();
    expect(tileIds()).toEqual([500]);
  });
});
