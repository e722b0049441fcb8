import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installBridge, type Handler } from "../../../test/bridge";
import { groupImageMenu } from "./groupMenus";
import { GroupPage } from "./GroupPage";

beforeEach(() => {
  vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(844);
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockImplementation(function (this: HTMLElement) {
    return this.classList.contains("gallery-grid") ? parseFloat(this.style.height || "0") : 800;
  });
});
afterEach(() => window.history.replaceState(null, "", "/"));

const image = (id: number) => ({ id, path: `/lib/${id}.jpg`, thumbnail_path: null, is_indexed: true });
const range = (from: number, count: number) => Array.from({ length: count }, (_, i) => image(from + i));
const trips = { id: 5, name: "Trips", image_count: 3, keywords: [{ id: 1, keyword: "beach" }] };

async function settle() {
  for (let i = 0; i < 3; i++) {
    await act(async () => {
      await new Promise((resolve) => requestAnimationFrame(() => resolve(null)));
    });
  }
}

async function openPage(groupId: number, handlers: Record<string, Handler> = {}) {
  window.history.replaceState(null, "", `/folder/group?id=3&groupId=${groupId}`);
  let nextRid = 1;
  const bridge = installBridge({
    get_app_settings: () => ({ gallery_size: "md" }),
    list_groups: () => [trips],
    get_group_images: (args) => (args.offset === 0 ? range(1, 3) : []),
    "plugin:menu|new": (args) => (args.kind === "Menu" ? 0 : [nextRid++, "MenuItem"]),
    "plugin:menu|popup": () => null,
    ...handlers,
  });
  render(<GroupPage />);
  await settle();
  const calls = (command: string) => bridge.invoke.mock.calls.filter(([c]) => c === command).map(([, a]) => a);
  const tileIds = () => [...document.querySelectorAll<HTMLElement>(".gallery-tile")].map((t) => Number(t.dataset.id));
  const tile = (id: number) => document.querySelector<HTMLElement>(`.gallery-tile[data-id='${id}']`)!;
  // Right-clicks a tile and picks the menu entry with that text.
  const choose = async (id: number, text: string) => {
    const before = bridge.invoke.mock.calls.length;
    fireEvent.contextMenu(tile(id));
    await settle();
    const entry = bridge.invoke.mock.calls
      .slice(before)
      .find(([c, a]) => c === "plugin:menu|new" && (a.options as { text?: string }).text === text);
    if (!entry) throw new Error(`no menu entry ${text}`);
    await act(async () => bridge.runCallback(entry[1].handler as number));
    await settle();
  };
  const menuTexts = () =>
    bridge.invoke.mock.calls
      .filter(([c, a]) => c === "plugin:menu|new" && a.kind === "MenuItem")
      .map(([, a]) => (a.options as { text: string }).text);
  return { bridge, calls, tileIds, tile, choose, menuTexts };
}

describe("groupImageMenu", () => {
  const noop = () => {};
  const actions = {
    removeFromGroup: noop,
    remove: noop,
    deleteSelected: noop,
    removeSelectedFromGroup: noop,
    unselectAll: noop,
    moveSelected: noop,
  };
  it.each([
    [{ fromGrid: false, ungrouped: false }, ["Remove from group", "Delete"]],
    [{ fromGrid: false, ungrouped: true }, ["Delete"]],
    [
      { fromGrid: true, ungrouped: false },
      [
        "Remove from group",
        "Delete",
        "Delete selected images",
        "Remove selected from group",
        "Unselect all",
        "Move selected to another group",
      ],
    ],
    [{ fromGrid: true, ungrouped: true }, ["Delete", "Delete selected images", "Unselect all", "Move selected to another group"]],
  ])("%j holds %j", (where, texts) => {
    const entries = groupImageMenu({ ...where, hasSelection: false }, actions);
    expect(entries.map((e) => e.text)).toEqual(texts);
    // Selection entries wait for a selection.
    expect(entries.filter((e) => e.enabled === false).length).toBe(where.fromGrid ? texts.length - (where.ungrouped ? 1 : 2) : 0);
  });
});

describe("GroupPage", () => {
  it.each([
    [200, [0, 96, 192], [96, 96, 8]],
    [96, [0, 96], [96, 0]],
  ])("pages a group of %i images by 96", async (total, offsets, sizes) => {
    const { calls, tileIds } = await openPage(5, {
      get_group_images: (args) => range(1 + (args.offset as number), Math.max(0, Math.min(96, total - (args.offset as number)))),
    });
    const box = document.querySelector<HTMLElement>(".gallery-scroll")!;
    for (let i = 0; i < 4; i++) {
      Object.defineProperty(box, "scrollTop", { configurable: true, value: 100000 });
      fireEvent.scroll(box);
      await settle();
    }
    expect(calls("get_group_images")).toEqual(
      offsets.map((offset) => ({ groupId: 5, folderId: 3, offset, limit: 96 })),
    );
    expect(sizes.reduce((a, b) => a + b, 0)).toBe(total);
    expect(new Set(tileIds()).size).toBe(tileIds().length);
    expect(screen.getByText(`${total} images`)).toBeTruthy();
  });

  it("merges a page by id: a repeated image keeps its place and is not shown twice", async () => {
    const { tileIds } = await openPage(5, {
      get_group_images: (args) => (args.offset === 0 ? range(1, 96) : [image(50), image(97)]),
    });
    const box = document.querySelector<HTMLElement>(".gallery-scroll")!;
    Object.defineProperty(box, "scrollTop", { configurable: true, value: 100000 });
    fireEvent.scroll(box);
    await settle();
    expect(screen.getByText("97 images")).toBeTruthy();
    expect(tileIds().slice(-2)).toEqual([96, 97]);
  });

  it("names the group from the folder's groups and exports it with the chosen design", async () => {
    const { calls } = await openPage(5, {
      list_watermarks: () => [{ id: 8, name: "Logo", watermark_type: "image", mode: "tiled" }],
      materialize_group: () => null,
    });
    expect(calls("list_groups")).toEqual([{ folderId: 3 }]);
    expect(screen.getByRole("heading", { name: "Trips" }).getAttribute("title")).toBe("Trips");
    expect(screen.getByText("beach")).toBeTruthy();
    expect(screen.getByText("Back to groups").getAttribute("href")).toBe("/folder/groups?id=3");
    fireEvent.click(screen.getByRole("button", { name: "Export to folder" }));
    await settle();
    expect(screen.getByRole("heading", { name: "Export Group" })).toBeTruthy();
    fireEvent.click(screen.getByLabelText(/Logo/));
    fireEvent.click(screen.getByRole("button", { name: "Export" }));
    await settle();
    expect(calls("materialize_group")).toEqual([{ groupId: 5, watermarkId: 8 }]);
    expect(screen.queryByRole("heading", { name: "Export Group" })).toBeNull();
  });

  it("stays at Loading... with export disabled for a group the folder does not hold, and still asks for its images", async () => {
    const { calls } = await openPage(77);
    expect(screen.getByRole("heading", { name: "Loading..." })).toBeTruthy();
    expect((screen.getByRole("button", { name: "Export to folder" }) as HTMLButtonElement).disabled).toBe(true);
    expect(calls("get_group_images")[0]).toEqual({ groupId: 77, folderId: 3, offset: 0, limit: 96 });
  });

  it("shows the ungrouped images without asking for groups, without export and without removal from a group", async () => {
    const { calls, choose, menuTexts } = await openPage(-1, { "plugin:dialog|ask": () => false });
    expect(calls("list_groups")).toEqual([]);
    expect(screen.getByRole("heading", { name: "Ungrouped" })).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Export to folder" })).toBeNull();
    expect(calls("get_group_images")[0]).toEqual({ groupId: -1, folderId: 3, offset: 0, limit: 96 });
    await choose(1, "Delete");
    expect(menuTexts()).not.toContain("Remove from group");
    expect(menuTexts()).not.toContain("Remove selected from group");
  });

  it("shows the empty text for a group without images", async () => {
    await openPage(5, { get_group_images: () => [] });
    expect(screen.getByText("No images in this group. Add images from the folder view.")).toBeTruthy();
    expect(screen.getByText("0 images")).toBeTruthy();
  });

  it("removing an image through its menu also unselects it, so Delete then neither counts nor deletes it", async () => {
    const { calls, tile, choose, tileIds } = await openPage(5, {
      delete_image_from_group: () => null,
      delete_image: () => null,
      "plugin:dialog|ask": () => true,
    });
    fireEvent.click(tile(1));
    fireEvent.click(tile(2));
    await choose(1, "Remove from group");
    expect(calls("delete_image_from_group")).toEqual([{ imageId: 1, groupId: 5 }]);
    expect(tileIds()).toEqual([2, 3]);
    fireEvent.keyDown(document.body, { key: "Delete" });
    await settle();
    expect(calls("plugin:dialog|ask")).toEqual([
      { message: "Are you sure you want to delete this image?", title: "Image deletion", kind: "warning" },
    ]);
    expect(calls("delete_image")).toEqual([{ imageId: 2 }]);
    expect(tileIds()).toEqual([3]);
    expect(screen.getByText("1 images")).toBeTruthy();
  });

  it("removes the selection from the group without asking, in selection order", async () => {
    const { calls, tile, choose, tileIds } = await openPage(5, { delete_image_from_group: () => null });
    fireEvent.click(tile(3));
    fireEvent.click(tile(1));
    await choose(2, "Remove selected from group");
    expect(calls("plugin:dialog|ask")).toEqual([]);
    expect(calls("delete_image_from_group")).toEqual([
      { imageId: 3, groupId: 5 },
      { imageId: 1, groupId: 5 },
    ]);
    expect(tileIds()).toEqual([2]);
    expect(document.querySelectorAll(".gallery-tile-check")).toHaveLength(0);
  });

  it("asks nothing for Delete without a selection, and Ctrl+A selects what is in view", async () => {
    const { calls } = await openPage(5, { "plugin:dialog|ask": () => true, delete_image: () => null });
    fireEvent.keyDown(document.body, { key: "Delete" });
    await settle();
    expect(calls("plugin:dialog|ask")).toEqual([]);
    fireEvent.keyDown(document.body, { key: "a", ctrlKey: true });
    await settle();
    expect(document.querySelectorAll(".gallery-tile-check")).toHaveLength(3);
    fireEvent.keyDown(document.body, { key: "Delete" });
    await settle();
    expect(calls("plugin:dialog|ask")[0].message).toBe("Are you sure you want to delete 3 images?");
  });

  it("leaves list and selection alone when a removal fails half way", async () => {
    const { calls, tile, choose, tileIds } = await openPage(5, {
      delete_image_from_group: (args) => {
        if (args.imageId === 2) throw { method_name: "delete_image_from_group", display_message: "busy", action: "" };
        return null;
      },
    });
    fireEvent.click(tile(1));
    fireEvent.click(tile(2));
    fireEvent.click(tile(3));
    await choose(3, "Remove selected from group");
    expect(calls("delete_image_from_group").map((a) => a.imageId)).toEqual([1, 2]);
    expect(tileIds()).toEqual([1, 2, 3]);
    expect(document.querySelectorAll(".gallery-tile-check")).toHaveLength(3);
  });
  it.each([
    [5, ["Cats"]],
    [-1, ["Trips", "Cats"]],
  ])("moves the selection of group %i to another group; the moved images leave the page", async (groupId, offered) => {
    const { calls, tile, choose, tileIds } = await openPage(groupId, {
      list_groups: () => [trips, { id: 6, name: "Cats", image_count: 0, keywords: [] }],
      add_image_to_group: () => null,
    });
    fireEvent.click(tile(3));
    fireEvent.click(tile(1));
    await choose(2, "Move selected to another group");
    expect(screen.getByText("Move 2 images to group")).toBeTruthy();
    const targets = [...document.querySelectorAll(".move-dialog-target")].map((b) => b.textContent);
    expect(targets).toEqual(offered);
    fireEvent.click(screen.getByRole("button", { name: "Cats" }));
    await settle();
    expect(calls("add_image_to_group")).toEqual([
      { groupId: 6, imageId: 3 },
      { groupId: 6, imageId: 1 },
    ]);
    expect(tileIds()).toEqual([2]);
    expect(document.querySelectorAll(".gallery-tile-check")).toHaveLength(0);
    expect(screen.queryByText("Move 2 images to group")).toBeNull();
  });
});
