import { act, fireEvent, render, screen } from "@testing-library/react";
import { describe, expect, it, vi } from "vitest";
import { installBridge, type Handler } from "../test/bridge";
import { MoveItemsDialog } from "./MoveItemsDialog";
import { moveCalls, moveTexts, type MoveSource } from "./moveItems";

const fromCollection = (imageIds: number[], videoIds: number[]): MoveSource => ({
  kind: "collection",
  folderId: 3,
  collectionId: 10,
  imageIds,
  videoIds,
});
const fromGroup = (imageIds: number[], groupId = 20): MoveSource => ({ kind: "group", folderId: 3, groupId, imageIds });

async function flush() {
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

describe("moveTexts", () => {
  it.each([
    ["one image of a collection", fromCollection([1], []), "Move 1 item to collection"],
    ["an image and a video", fromCollection([1], [1]), "Move 2 items to collection"],
    ["two images and a video", fromCollection([4, 5], [6]), "Move 3 items to collection"],
    ["one video", fromCollection([], [9]), "Move 1 item to collection"],
    ["one image of a group", fromGroup([7]), "Move 1 image to group"],
    ["three images of a group", fromGroup([7, 8, 9]), "Move 3 images to group"],
  ])("%s", (_, source, title) => {
    expect(moveTexts(source).title).toBe(title);
  });

  it("names the variant's empty list, prompt and busy text", () => {
    expect(moveTexts(fromCollection([1], []))).toMatchObject({
      none: "No other collections available",
      prompt: "Select a collection:",
      busy: "Moving items...",
    });
    expect(moveTexts(fromGroup([1]))).toMatchObject({
      none: "No other groups available",
      prompt: null,
      busy: "Moving images...",
    });
  });
});

describe("moveCalls", () => {
  it.each([
    [
      "images then videos, each added to the target before it leaves the current collection",
      fromCollection([4, 5], [4]),
      [
        ["add_image_to_collection", { collectionId: 11, imageId: 4 }],
        ["delete_image_from_collection", { imageId: 4, collectionId: 10 }],
        ["add_image_to_collection", { collectionId: 11, imageId: 5 }],
        ["delete_image_from_collection", { imageId: 5, collectionId: 10 }],
        ["add_video_to_collection", { collectionId: 11, videoId: 4 }],
        ["delete_video_from_collection", { videoId: 4, collectionId: 10 }],
      ],
    ],
    [
      "a group's images only go into the target group",
      fromGroup([8, 2]),
      [
        ["add_image_to_group", { groupId: 11, imageId: 8 }],
        ["add_image_to_group", { groupId: 11, imageId: 2 }],
      ],
    ],
  ])("%s", (_, source, calls) => {
    expect(moveCalls(source, 11)).toEqual(calls);
  });
});

function open(source: MoveSource, handlers: Record<string, Handler>) {
  const bridge = installBridge(handlers);
  const onClose = vi.fn();
  const onMoved = vi.fn();
  const view = render(<MoveItemsDialog source={source} isOpen onClose={onClose} onMoved={onMoved} />);
  const calls = () => bridge.invoke.mock.calls.map(([command, args]) => [command, args]);
  return { bridge, onClose, onMoved, calls, view };
}

const collections = () => [
  { id: 12, name: "Trips", folder_id: 3, images: [], videos: [] },
  { id: 10, name: "Current", folder_id: 3, images: [], videos: [] },
  { id: 11, name: "Pets", folder_id: 3, images: [], videos: [] },
];

describe("MoveItemsDialog", () => {
  it("offers every other collection and moves exactly the selection, then tells the page and closes", async () => {
    const { onClose, onMoved, calls } = open(fromCollection([4], [7]), {
      list_collections: collections,
      add_image_to_collection: () => null,
      delete_image_from_collection: () => null,
      add_video_to_collection: () => null,
      delete_video_from_collection: () => null,
    });
    await flush();
    expect(screen.getByText("Select a collection:")).toBeTruthy();
    expect(screen.getAllByRole("button", { name: /Trips|Pets|Current/ }).map((b) => b.textContent)).toEqual([
      "Trips",
      "Pets",
    ]);
    fireEvent.click(screen.getByRole("button", { name: "Pets" }));
    expect(screen.getByText("Moving items...")).toBeTruthy();
    await flush();
    expect(calls()).toEqual([
      ["list_collections", { folderId: 3, loadImages: false, limit: 100, offset: 0 }],
      ["add_image_to_collection", { collectionId: 11, imageId: 4 }],
      ["delete_image_from_collection", { imageId: 4, collectionId: 10 }],
      ["add_video_to_collection", { collectionId: 11, videoId: 7 }],
      ["delete_video_from_collection", { videoId: 7, collectionId: 10 }],
    ]);
    expect(onMoved).toHaveBeenCalledWith({ imageIds: [4], videoIds: [7] });
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("stops at a failing call and keeps the page and the dialog as they were", async () => {
    const { onClose, onMoved, calls } = open(fromCollection([4, 5], []), {
      list_collections: collections,
      add_image_to_collection: ({ imageId }) => {
        if (imageId === 5) throw { method_name: "add_image_to_collection", display_message: "Unable" };
        return null;
      },
      delete_image_from_collection: () => null,
    });
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Trips" }));
    await flush();
    expect(calls().slice(1).map(([command]) => command)).toEqual([
      "add_image_to_collection",
      "delete_image_from_collection",
      "add_image_to_collection",
    ]);
    expect(onMoved).not.toHaveBeenCalled();
    expect(onClose).not.toHaveBeenCalled();
    expect(screen.queryByText("Moving items...")).toBeNull();
    expect((screen.getByRole("button", { name: "Cancel" }) as HTMLButtonElement).disabled).toBe(false);
  });

  it("cannot be closed while moving, nor ever by the backdrop", async () => {
    let finish: (value: unknown) => void = () => {};
    const { onClose } = open(fromGroup([1]), {
      list_groups: () => [{ id: 30, name: "Beach" }],
      add_image_to_group: () => new Promise((resolve) => (finish = resolve)),
    });
    await flush();
    fireEvent.click(screen.getByRole("button", { name: "Beach" }));
    await flush();
    expect(screen.getByText("Moving images...")).toBeTruthy();
    for (const name of ["Cancel", "Close"]) {
      expect((screen.getByRole("button", { name }) as HTMLButtonElement).disabled).toBe(true);
    }
    const backdrop = document.querySelector(".modal-backdrop")!;
    fireEvent.mouseDown(backdrop);
    fireEvent.click(backdrop);
    expect(onClose).not.toHaveBeenCalled();
    await act(async () => finish(null));
    await flush();
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it("offers every group on the ungrouped page and says when there is no other target", async () => {
    open(fromGroup([1], -1), { list_groups: () => [{ id: 30, name: "Beach" }] });
    await flush();
    expect(screen.getByRole("button", { name: "Beach" })).toBeTruthy();
    expect(screen.getByText("Move 1 image to group")).toBeTruthy();

    open(fromGroup([1], 30), { list_groups: () => [{ id: 30, name: "Beach" }] });
    await flush();
    expect(screen.getByText("No other groups available")).toBeTruthy();
  });

  it("lists afresh at each opening and keeps the last targets when a listing fails", async () => {
    let fail = false;
    const bridge = installBridge({
      list_collections: () => {
        if (fail) throw "listing failed";
        return collections();
      },
    });
    const props = { source: fromCollection([1], []), onClose: () => {}, onMoved: () => {} };
    const view = render(<MoveItemsDialog {...props} isOpen />);
    await flush();
    view.rerender(<MoveItemsDialog {...props} isOpen={false} />);
    expect(screen.queryByText("Trips")).toBeNull();
    fail = true;
    view.rerender(<MoveItemsDialog {...props} isOpen />);
    await flush();
    expect(bridge.commands()).toEqual(["list_collections", "list_collections"]);
    expect(screen.getByRole("button", { name: "Trips" })).toBeTruthy();
  });
});
