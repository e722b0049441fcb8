import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installBridge, type Handler } from "../../../test/bridge";
import { chooseMenuEntry, lastMenu, menuHandlers } from "../../../test/menu";
import { CollectionPage } from "./CollectionPage";

beforeEach(() => {
  vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(844);
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockImplementation(function (this: HTMLElement) {
    return this.classList.contains("gallery-grid") ? parseFloat(this.style.height || "0") : 800;
  });
  window.history.replaceState(null, "", "/folder/collection?id=3&collectionId=10");
});
afterEach(() => window.history.replaceState(null, "", "/"));

const image = (id: number, modified_at: number) => ({ id, path: `/lib/${id}.jpg`, thumbnail_path: null, modified_at });
const video = (id: number, modified_at: number) => ({
  id,
  path: `/lib/${id}.webm`,
  thumbnail_path: null,
  modified_at,
  duration: 3,
});

// Collection 10 holds images 5 and 6 and video 5 (an image and a video may
// share an id); collection 11 is another collection of the folder.
function store() {
  const members = { images: [image(6, 30), image(5, 10)], videos: [video(5, 20)] };
  const handlers: Record<string, Handler> = {
    get_app_settings: () => ({ use_local_search: false, gallery_size: "md" }),
    list_collections: ({ loadImages }) => [
      { id: 11, name: "Other", folder_id: 3, images: [], videos: [] },
      { id: 10, name: "Trip", folder_id: 3, ...(loadImages ? structuredClone(members) : { images: [], videos: [] }) },
    ],
    delete_image_from_collection: ({ imageId }) => {
      members.images = members.images.filter((i) => i.id !== imageId);
      return null;
    },
    delete_video_from_collection: ({ videoId }) => {
      members.videos = members.videos.filter((v) => v.id !== videoId);
      return null;
    },
    add_image_to_collection: () => null,
    add_video_to_collection: () => null,
  };
  return { members, handlers };
}

async function settle() {
  for (let i = 0; i < 3; i++) {
    await act(async () => {
      await new Promise((resolve) => requestAnimationFrame(() => resolve(null)));
    });
  }
}

async function openPage(extra: Record<string, Handler> = {}) {
  const { handlers } = store();
  const bridge = installBridge({ ...handlers, ...menuHandlers(), ...extra });
  render(<CollectionPage />);
  await settle();
  const calls = (command: string) =>
    bridge.invoke.mock.calls.filter(([name]) => name === command).map(([, args]) => args);
  const tiles = () =>
    [...document.querySelectorAll<HTMLElement>(".gallery-tile")].map((t) => `${t.dataset.kind}:${t.dataset.id}`);
  const tile = (ref: string) => {
    const [kind, id] = ref.split(":");
    return document.querySelector(`.gallery-tile[data-kind='${kind}'][data-id='${id}']`)!;
  };
  const marked = () =>
    [...document.querySelectorAll<HTMLElement>(".gallery-tile")]
      .filter((t) => t.querySelector(".gallery-tile-check"))
      .map((t) => `${t.dataset.kind}:${t.dataset.id}`);
  return { bridge, calls, tiles, tile, marked };
}

describe("CollectionPage", () => {
  it("shows the collection's members newest first with its name and counts", async () => {
    const { calls, tiles } = await openPage();
    expect(calls("list_collections")).toEqual([{ folderId: 3, loadImages: true, limit: 1000, offset: 0 }]);
    expect(tiles()).toEqual(["image:6", "video:5", "image:5"]);
    expect(screen.getByRole("heading", { name: "Trip" })).toBeTruthy();
    expect(screen.getByText("2 images · 1 videos")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Export to folder" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("tells an image and a video with the same id apart in selection and deletion", async () => {
    const { calls, tile, marked } = await openPage({
      "plugin:dialog|ask": () => true,
      delete_image: () => null,
      delete_video: () => null,
    });
    fireEvent.click(tile("image:5"));
    expect(marked()).toEqual(["image:5"]);
    fireEvent.keyDown(document.body, { key: "Delete" });
    await settle();
    expect(calls("plugin:dialog|ask")).toEqual([
      { message: "Are you sure you want to delete this item?", title: "Item deletion", kind: "warning" },
    ]);
    expect(calls("delete_image")).toEqual([{ imageId: 5 }]);
    expect(calls("delete_video")).toEqual([]);
  });

  it("selects the visible items with Ctrl+A and empties the selection with Escape", async () => {
    const { marked } = await openPage();
    fireEvent.keyDown(document.body, { key: "a", ctrlKey: true });
    expect(marked()).toEqual(["image:6", "video:5", "image:5"]);
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(marked()).toEqual([]);
  });

  it("takes an item removed from the collection out of the selection", async () => {
    const { bridge, calls, tile, tiles } = await openPage({
      "plugin:dialog|ask": () => true,
      delete_image: () => null,
    });
    fireEvent.click(tile("image:5"));
    fireEvent.click(tile("image:6"));
    fireEvent.contextMenu(tile("image:5"));
    await settle();
    expect(lastMenu(bridge)).toEqual([
      ["Delete from collection", true],
      ["Delete permanently", true],
      ["Delete selected items", true],
      ["Unselect all", true],
      ["Move selected to another collection", true],
    ]);
    await chooseMenuEntry(bridge, "Delete from collection");
    await settle();
    expect(calls("delete_image_from_collection")).toEqual([{ imageId: 5, collectionId: 10 }]);
    expect(tiles()).toEqual(["image:6", "video:5"]);
    fireEvent.keyDown(document.body, { key: "Delete" });
    await settle();
    expect(calls("plugin:dialog|ask")[0]).toMatchObject({ message: "Are you sure you want to delete this item?" });
    expect(calls("delete_image")).toEqual([{ imageId: 6 }]);
  });

  it("offers a video's menu with its own entries, disabled selection entries without a selection", async () => {
    const { bridge, tile } = await openPage();
    fireEvent.contextMenu(tile("video:5"));
    await settle();
    expect(lastMenu(bridge)).toEqual([
      ["Open in default app", true],
      ["Delete from collection", true],
      ["Delete permanently", true],
      ["Delete selected items", false],
      ["Unselect all", false],
      ["Move selected to another collection", false],
    ]);
  });

  it("moves exactly the selection to another collection and drops it from the view", async () => {
    const { bridge, calls, tile, tiles, marked } = await openPage();
    fireEvent.click(tile("video:5"));
    fireEvent.click(tile("image:6"));
    fireEvent.contextMenu(tile("image:6"));
    await settle();
    await chooseMenuEntry(bridge, "Move selected to another collection");
    await settle();
    expect(screen.getByText("Move 2 items to collection")).toBeTruthy();
    // Keys do not reach the grid while the dialog works on the selection.
    fireEvent.keyDown(document.body, { key: "Escape" });
    expect(marked()).toEqual(["image:6", "video:5"]);
    fireEvent.click(screen.getByRole("button", { name: "Other" }));
    await settle();
    expect(calls("add_image_to_collection")).toEqual([{ collectionId: 11, imageId: 6 }]);
    expect(calls("delete_image_from_collection")).toEqual([{ imageId: 6, collectionId: 10 }]);
    expect(calls("add_video_to_collection")).toEqual([{ collectionId: 11, videoId: 5 }]);
    expect(calls("delete_video_from_collection")).toEqual([{ videoId: 5, collectionId: 10 }]);
    expect(tiles()).toEqual(["image:5"]);
    expect(marked()).toEqual([]);
    expect(screen.queryByText("Move 2 items to collection")).toBeNull();
  });

  it("keeps the heading at Loading... when the collection is not in the answer", async () => {
    window.history.replaceState(null, "", "/folder/collection?id=3&collectionId=99");
    await openPage();
    expect(screen.getByRole("heading", { name: "Loading..." })).toBeTruthy();
    expect(screen.getByText("No items in this collection. Add images or videos from the folder view.")).toBeTruthy();
    expect((screen.getByRole("button", { name: "Export to folder" }) as HTMLButtonElement).disabled).toBe(true);
  });

  it("exports the collection with the chosen watermark, or none", async () => {
    const { calls } = await openPage({
      list_watermarks: () => [],
      materialize_collection: () => null,
    });
    fireEvent.click(screen.getByRole("button", { name: "Export to folder" }));
    await settle();
    expect(screen.getByText("Export Collection")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Export" }));
    await settle();
    expect(calls("materialize_collection")).toEqual([{ collectionId: 10, watermarkId: null }]);
    expect(screen.queryByText("Export Collection")).toBeNull();
  });
});
