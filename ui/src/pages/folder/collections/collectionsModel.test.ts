import { describe, expect, it } from "vitest";
import {
  cardCounts,
  cardPicture,
  collectionCounts,
  collectionItems,
  deleteCollectionQuestion,
  deleteItemsQuestion,
  shownCollections,
} from "./collectionsModel";

const image = (id: number, modified_at = 0, thumbnail_path: string | null = `/t/${id}.jpg`) => ({
  id,
  path: `/lib/${id}.jpg`,
  thumbnail_path,
  modified_at,
});
const video = (id: number, modified_at = 0, thumbnail_path: string | null = `/t/video_${id}.jpg`) => ({
  id,
  path: `/lib/${id}.webm`,
  thumbnail_path,
  modified_at,
  duration: 2,
});
const collection = (images: ReturnType<typeof image>[], videos: ReturnType<typeof video>[]) => ({
  id: 1,
  name: "Trip",
  images,
  videos,
});

describe("collection cards", () => {
  it.each([
    [collection([image(1)], [video(1), video(2)]), "1 image · 2 videos"],
    [collection([image(1), image(2)], [video(1)]), "2 images · 1 video"],
    [collection([], []), "0 images · 0 videos"],
  ])("counts %#", (c, text) => {
    expect(cardCounts(c)).toBe(text);
  });

  it.each([
    ["the first image's thumbnail", collection([image(4), image(5)], [video(1)]), "/t/4.jpg"],
    ["the image file without a thumbnail", collection([image(4, 0, "")], []), "/lib/4.jpg"],
    ["the first video's thumbnail without images", collection([], [video(7)]), "/t/video_7.jpg"],
    ["nothing for a video without a thumbnail", collection([], [video(7, 0, "")]), null],
    ["nothing for an empty collection", collection([], []), null],
  ])("picture: %s", (_, c, picture) => {
    expect(cardPicture(c)).toBe(picture);
  });

  it("asks before deleting with the name in quotes, and shows only collections with members", () => {
    expect(deleteCollectionQuestion("Trip")).toBe(
      'Are you sure you want to delete the collection "Trip"? This will not delete the images or videos inside.',
    );
    const empty = { ...collection([], []), id: 2 };
    expect(shownCollections([empty, collection([], [video(1)])]).map((c) => c.id)).toEqual([1]);
  });
});

describe("collection page", () => {
  it("orders newest first, images before videos at equal times, each kind in answer order", () => {
    const items = collectionItems([image(1, 5), image(2, 9), image(3, 5)], [video(1, 5), video(2, 10)]);
    expect(items.map((i) => `${"duration" in i ? "v" : "i"}${i.id}`)).toEqual(["v2", "i2", "i1", "i3", "v1"]);
  });

  it.each([
    [1, "Are you sure you want to delete this item?"],
    [2, "Are you sure you want to delete 2 items?"],
    [12, "Are you sure you want to delete 12 items?"],
  ])("asks before deleting %i selected items", (count, text) => {
    expect(deleteItemsQuestion(count)).toBe(text);
  });

  it("counts with plurals even for one", () => {
    expect(collectionCounts(1, 1)).toBe("1 images · 1 videos");
  });
});
