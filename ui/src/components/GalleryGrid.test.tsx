import { act, render } from "@testing-library/react";
import { beforeEach, describe, expect, it, vi } from "vitest";
import type { GallerySize } from "../lib/gridLayout";
import type { MediaItem } from "../lib/media";
import { GalleryGrid } from "./GalleryGrid";
import { VIDEO_PLACEHOLDER } from "./GalleryTile";

// jsdom lays nothing out: give every element the size of an 844 × 800 px
// scroll area, which is what the grid and the virtualiser measure.
beforeEach(() => {
  vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(844);
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(800);
});

const images = (n: number): MediaItem[] =>
  Array.from({ length: n }, (_, i) => ({ id: i + 1, path: `/lib/${i + 1}.jpg`, thumbnail_path: `/t/${i + 1}.jpg` }));

async function renderGrid(
  items: MediaItem[],
  opts: { hasMore?: boolean; size?: GallerySize; selected?: Array<{ kind: "image" | "video"; id: number }> } = {},
) {
  const onLoadMore = vi.fn();
  const onVisible = vi.fn();
  const view = render(
    <GalleryGrid
      items={items}
      selectedIds={opts.selected ?? []}
      hasMore={opts.hasMore ?? false}
      isLoading={false}
      onItemClick={() => {}}
      onItemDoubleClick={() => {}}
      onItemContextMenu={() => {}}
      onLoadMore={onLoadMore}
      onVisibleItemsChange={onVisible}
      size={opts.size ?? "md"}
    />,
  );
  await act(async () => {
    await new Promise((resolve) => requestAnimationFrame(() => resolve(null)));
  });
  const tiles = () => [...view.container.querySelectorAll<HTMLElement>(".gallery-tile")];
  return { view, tiles, onLoadMore, onVisible };
}

describe("GalleryGrid", () => {
  it("renders the rows in view and one more, and reports their items", async () => {
    // 3 columns of 265 px, rows 277 px high: rows 0-2 are in view, row 3 is overscan.
    const { tiles, onVisible } = await renderGrid(images(100));
    expect(tiles().map((t) => Number(t.dataset.id))).toEqual(Array.from({ length: 12 }, (_, i) => i + 1));
    expect(onVisible).toHaveBeenLastCalledWith(images(100).slice(0, 12));
  });

  it.each([
    [true, 1],
    [false, 0],
  ])("an empty list with more %s asks for a page %i time(s)", async (hasMore, calls) => {
    const { onLoadMore } = await renderGrid([], { hasMore });
    expect(onLoadMore).toHaveBeenCalledTimes(calls);
  });

  it("does not ask for more while the rows in view are far from the end", async () => {
    const { onLoadMore } = await renderGrid(images(96), { hasMore: true });
    expect(onLoadMore).not.toHaveBeenCalled();
  });

  it("keeps a short row's columns with invisible placeholders", async () => {
    const { view, tiles } = await renderGrid(images(2), { size: "sm" });
    expect(tiles()).toHaveLength(2);
    expect(view.container.querySelectorAll(".gallery-tile-placeholder")).toHaveLength(3);
  });

  it("draws pictures, durations and selection marks by kind and id", async () => {
    const items: MediaItem[] = [
      { id: 1, path: "/lib/a b.jpg", thumbnail_path: null },
      { id: 1, path: "/lib/clip.webm", thumbnail_path: null, duration: 65 },
      { id: 2, path: "/lib/other.webm", thumbnail_path: "/t/video_2.jpg", duration: 3725 },
    ];
    const { tiles } = await renderGrid(items, { selected: [{ kind: "video", id: 1 }] });
    const [image, video, other] = tiles();
    expect(image.querySelector("img")!.getAttribute("src")).toBe("asset://localhost/%2Flib%2Fa%20b.jpg");
    expect(video.querySelector("img")!.getAttribute("src")).toBe(VIDEO_PLACEHOLDER);
    expect(other.querySelector("img")!.getAttribute("src")).toBe("asset://localhost/%2Ft%2Fvideo_2.jpg");
    expect([image, video, other].map((t) => t.querySelector(".gallery-tile-duration")?.textContent ?? null)).toEqual([
      null,
      "1:05",
      "1:02:05",
    ]);
    expect([image, video, other].map((t) => t.querySelector(".gallery-tile-check") !== null)).toEqual([
      false,
      true,
      false,
    ]);
  });
});

describe("PersonGalleryGrid", () => {
  it("shows fixed 200 px tiles without lazy loading and pages like the gallery grid", async () => {
    const { PersonGalleryGrid } = await import("./PersonGalleryGrid");
    const onLoadMore = vi.fn();
    const view = render(
      <PersonGalleryGrid
        images={[{ id: 1, path: "/lib/1.jpg" }]}
        selectedImageIds={[1]}
        hasMore
        isLoading={false}
        onImageClick={() => {}}
        onImageDoubleClick={() => {}}
        onImageContextMenu={() => {}}
        onLoadMore={onLoadMore}
      />,
    );
    await act(async () => {
      await new Promise((resolve) => requestAnimationFrame(() => resolve(null)));
    });
    const tiles = view.container.querySelectorAll(".gallery-tile");
    expect(tiles).toHaveLength(1);
    expect(tiles[0].querySelector("img")!.getAttribute("loading")).toBeNull();
    expect(tiles[0].querySelector(".gallery-tile-check")).not.toBeNull();
    // 844 px at 200 px tiles: 3 columns.
    expect(view.container.querySelectorAll(".gallery-tile-placeholder").length % 3).toBe(2);
    expect(onLoadMore).toHaveBeenCalledTimes(1);
  });
});
