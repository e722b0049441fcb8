import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { installBridge, type Handler } from "../../../test/bridge";
import { chooseMenuEntry, lastMenu, menuHandlers } from "../../../test/menu";
import { FavoritesPage } from "./FavoritesPage";

// jsdom does not scroll; the page's smooth scrolls to the top are recorded.
const scrolls = vi.fn();
beforeEach(() => {
  window.history.replaceState(null, "", "/folder/favorites?id=3");
  scrolls.mockClear();
  Element.prototype.scrollTo = scrolls as unknown as Element["scrollTo"];
});
afterEach(() => window.history.replaceState(null, "", "/"));

const image = (id: number) => ({ id, path: `/lib/${id}.jpg`, thumbnail_path: `/data/thumbnails/${id}.jpg` });
const video = (id: number) => ({ id, path: `/lib/${id}.webm`, thumbnail_path: `/data/thumbnails/video_${id}.jpg`, duration: 3 });
const range = (from: number, count: number) => Array.from({ length: count }, (_, i) => from + i);

// `total` favourites of each kind, answered page by page as the back end does.
function favorites(total: number, make: (id: number) => object): Handler {
  return ({ offset, limit }) => range(1, total).slice(offset as number, (offset as number) + (limit as number)).map(make);
}

async function settle() {
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

async function openPage(handlers: Record<string, Handler>) {
  const bridge = installBridge({
    get_favorite_images: favorites(40, image),
    get_favorite_videos: favorites(2, video),
    ...menuHandlers(),
    ...handlers,
  });
  render(<FavoritesPage />);
  await settle();
  const calls = (command: string) =>
    bridge.invoke.mock.calls.filter(([name]) => name === command).map(([, args]) => args);
  const tiles = (kind = "image") =>
    [...document.querySelectorAll<HTMLElement>(`.favorite-tile[data-kind='${kind}']`)].map((t) => Number(t.dataset.id));
  const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
  return { bridge, calls, tiles, button };
}

describe("FavoritesPage", () => {
  it("pages through the favourites 36 at a time", async () => {
    const { calls, tiles, button } = await openPage({});
    expect(tiles()).toEqual(range(1, 36));
    expect(screen.getByText("Page 1")).toBeTruthy();
    expect(button("Previous").disabled).toBe(true);
    expect(button("Next").disabled).toBe(false);

    fireEvent.click(button("Next"));
    await settle();
    expect(tiles()).toEqual(range(37, 4));
    expect(screen.getByText("Page 2")).toBeTruthy();
    expect(button("Next").disabled).toBe(true);
    expect(scrolls.mock.calls).toEqual([[{ top: 0, behavior: "smooth" }], [{ top: 0, behavior: "smooth" }]]);
    expect(calls("get_favorite_images")).toEqual([
      { folderId: 3, limit: 36, offset: 0 },
      { folderId: 3, limit: 36, offset: 36 },
    ]);
    const picture = document.querySelector<HTMLImageElement>(".favorite-tile img")!;
    expect(picture.getAttribute("src")).toBe("asset://localhost/" + encodeURIComponent("/data/thumbnails/37.jpg"));
    expect(picture.alt).toBe("/data/thumbnails/37.jpg");
  });

  it("leads from a full last page to an empty one and back", async () => {
    const { tiles, button } = await openPage({ get_favorite_images: favorites(36, image) });
    fireEvent.click(button("Next"));
    await settle();
    expect(tiles()).toEqual([]);
    expect(button("Next").disabled).toBe(true);
    fireEvent.click(button("Previous"));
    await settle();
    expect(tiles()).toEqual(range(1, 36));
  });

  it("keeps each tab's page and reloads it when the tab is shown again", async () => {
    const { calls, tiles, button } = await openPage({});
    fireEvent.click(button("Next"));
    await settle();
    fireEvent.click(button("Videos"));
    await settle();
    expect(tiles("video")).toEqual([1, 2]);
    expect(screen.getByText("Page 1")).toBeTruthy();
    fireEvent.click(button("Videos"));
    fireEvent.click(button("Images"));
    await settle();
    expect(screen.getByText("Page 2")).toBeTruthy();
    expect(tiles()).toEqual(range(37, 4));
    expect(calls("get_favorite_videos")).toEqual([{ folderId: 3, limit: 36, offset: 0 }]);
    expect(calls("get_favorite_images").map((a) => a.offset)).toEqual([0, 36, 36]);
  });

  it("shows the page that was asked for last, whatever order the answers come in", async () => {
    const pending: Array<() => void> = [];
    const { tiles, button } = await openPage({
      get_favorite_images: (args) =>
        args.offset === 0
          ? favorites(100, image)(args)
          : new Promise((resolve) => pending.push(() => resolve(favorites(100, image)(args)))),
    });
    fireEvent.click(button("Next"));
    fireEvent.click(button("Next"));
    await settle();
    await act(async () => pending[1]());
    await act(async () => pending[0]());
    await settle();
    expect(screen.getByText("Page 3")).toBeTruthy();
    expect(tiles()).toEqual(range(73, 28));
  });

  it.each([
    ["image", "images", ["Copy to clipboard", "Remove from favorites"], "delete_image_from_favorites", { imageId: 1 }],
    ["video", "videos", ["Open in default app", "Remove from favorites"], "delete_video_from_favorites", { videoId: 1 }],
  ])("removes a favourite %s through its menu and reloads the page", async (kind, tab, texts, command, args) => {
    const { bridge, calls, tiles, button } = await openPage({ [command]: () => null });
    if (kind === "video") {
      fireEvent.click(button("Videos"));
      await settle();
    }
    fireEvent.contextMenu(document.querySelector(`.favorite-tile[data-kind='${kind}']`)!);
    await settle();
    expect(lastMenu(bridge)).toEqual(texts.map((text) => [text, true]));
    const listing = tab === "images" ? "get_favorite_images" : "get_favorite_videos";
    const before = calls(listing).length;
    await chooseMenuEntry(bridge, "Remove from favorites");
    await settle();
    expect(calls(command)).toEqual([args]);
    expect(calls(listing)).toHaveLength(before + 1);
    expect(calls(listing).at(-1)).toEqual(calls(listing).at(-2));
    expect(scrolls).toHaveBeenCalledTimes(tab === "images" ? 1 : 2);
    expect(tiles(kind).length).toBeGreaterThan(0);
  });

  it("does not reload after a failed removal", async () => {
    const { bridge, calls } = await openPage({
      delete_image_from_favorites: () => {
        throw { method_name: "delete_from_favorites", display_message: "Could not remove image from favorites" };
      },
    });
    fireEvent.contextMenu(document.querySelector(".favorite-tile")!);
    await settle();
    await chooseMenuEntry(bridge, "Remove from favorites");
    await settle();
    expect(calls("get_favorite_images")).toHaveLength(1);
  });

  it("copies an image by its path", async () => {
    const { bridge, calls } = await openPage({ copy_image_to_clipboard: () => null });
    fireEvent.contextMenu(document.querySelector(".favorite-tile")!);
    await settle();
    await chooseMenuEntry(bridge, "Copy to clipboard");
    expect(calls("copy_image_to_clipboard")).toEqual([{ imagePath: "/lib/1.jpg" }]);
  });
});
