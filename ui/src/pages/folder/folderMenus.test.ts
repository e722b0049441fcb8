import { describe, expect, it, vi } from "vitest";
import { deleteSelectionQuestion, imageMenuEntries, listArguments, videoMenuEntries } from "./folderMenus";

const image = { id: 1, path: "/p/a.jpg", is_indexed: true };
const video = { id: 1, path: "/p/a.webm", is_indexed: false, duration: 5 };
const actions = new Proxy({}, { get: () => vi.fn() }) as never;

const shape = (entries: Array<{ text: string; enabled?: boolean }>) =>
  entries.map((e) => `${e.text}${e.enabled === false ? " (off)" : ""}`);

const IMAGE_ITEMS = [
  "Copy to clipboard",
  "Reimagine",
  "Open in default app",
  "Find similar images",
  "Add to group",
  "Add to collection",
  "Add to favorites",
  "Delete",
];

describe("image menu", () => {
  it.each<[string, boolean, boolean, object, string[]]>([
    ["in a viewer", false, true, image, IMAGE_ITEMS],
    [
      "on a tile with nothing selected",
      true,
      false,
      image,
      [
        ...IMAGE_ITEMS,
        "Add selected to group (off)",
        "Add selected to collection (off)",
        "Delete selected images (off)",
        "Unselect all (off)",
      ],
    ],
    [
      "on a tile with a selection",
      true,
      true,
      image,
      [...IMAGE_ITEMS, "Add selected to group", "Add selected to collection", "Delete selected images", "Unselect all"],
    ],
    [
      "for an image not yet indexed",
      false,
      false,
      { ...image, is_indexed: false },
      IMAGE_ITEMS.map((t) => (t === "Find similar images" ? `${t} (off)` : t)),
    ],
  ])("%s", (_name, fromGrid, selection, item, expected) => {
    expect(shape(imageMenuEntries(item as typeof image, fromGrid, selection, actions))).toEqual(expected);
  });
});

describe("video menu", () => {
  it.each<[string, boolean, boolean, string[]]>([
    [
      "in a viewer",
      false,
      true,
      ["Open in default app", "Find similar videos (off)", "Add to collection", "Add to favorites", "Delete"],
    ],
    [
      "on a tile with a selection",
      true,
      true,
      [
        "Open in default app",
        "Find similar videos (off)",
        "Add to collection",
        "Add to favorites",
        "Delete",
        "Delete selected videos",
        "Unselect all",
      ],
    ],
  ])("%s", (_name, fromGrid, selection, expected) => {
    expect(shape(videoMenuEntries(video, fromGrid, selection, actions))).toEqual(expected);
  });
});

describe("page requests and questions", () => {
  it("sends the first page with an empty search, a null reference, no people and no dates", () => {
    expect(
      listArguments({
        kind: "image",
        folderId: 3,
        offset: 0,
        searchTerm: "",
        start: null,
        end: null,
        referenceId: null,
        peopleIds: [],
      }),
    ).toEqual({ folderId: 3, offset: 0, limit: 96, searchTerm: "", imageId: null, peopleIds: [] });
  });

  it("names the video reference videoId and carries set dates", () => {
    const args = listArguments({
      kind: "video",
      folderId: 3,
      offset: 96,
      searchTerm: "cat",
      start: 10,
      end: 20,
      referenceId: 7,
      peopleIds: [2],
    });
    expect(args).toMatchObject({ startTimestamp: 10, endTimestamp: 20, videoId: 7, peopleIds: [2] });
    expect(args).not.toHaveProperty("imageId");
  });

  it.each<["image" | "video", number, string]>([
    ["image", 3, "Are you sure you want to delete 3 images?"],
    ["image", 1, "Are you sure you want to delete this image?"],
    ["video", 2, "Are you sure you want to delete 2 videos?"],
    ["video", 1, "Are you sure you want to delete this video?"],
  ])("%s × %i", (kind, count, question) => {
    expect(deleteSelectionQuestion(kind, count)).toBe(question);
  });
});
