// What the move dialog says and sends, kept apart from React so that the
// texts and the argument objects can be checked by tables. A move takes the
// page's selection out of the current collection (or group) and into the
// chosen one.

export interface MoveTarget {
  id: number;
  name: string;
}

// The selection to move and where it comes from. On the collection page the
// selection holds images and videos; on the group page images only, and the
// group id -1 stands for the folder's ungrouped images.
export type MoveSource =
  | {
      kind: "collection";
      folderId: number | null;
      collectionId: number | null;
      imageIds: readonly number[];
      videoIds: readonly number[];
    }
  | { kind: "group"; folderId: number | null; groupId: number | null; imageIds: readonly number[] };

export type Call = [command: string, args: Record<string, unknown>];

export interface MoveTexts {
  title: string;
  none: string;
  prompt: string | null;
  busy: string;
}

const plural = (count: number, word: string) => `${count} ${word}${count === 1 ? "" : "s"}`;

export function moveTexts(source: MoveSource): MoveTexts {
  if (source.kind === "collection") {
    const count = source.imageIds.length + source.videoIds.length;
    return {
      title: `Move ${plural(count, "item")} to collection`,
      none: "No other collections available",
      prompt: "Select a collection:",
      busy: "Moving items...",
    };
  }
  return {
    title: `Move ${plural(source.imageIds.length, "image")} to group`,
    none: "No other groups available",
    prompt: null,
    busy: "Moving images...",
  };
}

// The listing that offers the targets; the collection listing names only the
// 100 most recently changed collections, without their members.
export function targetListing(source: MoveSource): Call {
  return source.kind === "collection"
    ? ["list_collections", { folderId: source.folderId, loadImages: false, limit: 100, offset: 0 }]
    : ["list_groups", { folderId: source.folderId }];
}

// Every answered entry except the one the selection comes from.
export function otherTargets(source: MoveSource, answer: readonly MoveTarget[]): MoveTarget[] {
  const current = source.kind === "collection" ? source.collectionId : source.groupId;
  return answer.filter((target) => target.id !== current);
}

// The calls of one move, to be made one after another. A member goes into the
// target before it leaves the current collection, so a failure never leaves
// it in neither. Adding an image to a group takes it out of every other group
// by itself.
export function moveCalls(source: MoveSource, targetId: number): Call[] {
  if (source.kind === "group") {
    return source.imageIds.map((imageId) => ["add_image_to_group", { groupId: targetId, imageId }]);
  }
  const from = source.collectionId;
  return [
    ...source.imageIds.flatMap((imageId): Call[] => [
      ["add_image_to_collection", { collectionId: targetId, imageId }],
      ["delete_image_from_collection", { imageId, collectionId: from }],
    ]),
    ...source.videoIds.flatMap((videoId): Call[] => [
      ["add_video_to_collection", { collectionId: targetId, videoId }],
      ["delete_video_from_collection", { videoId, collectionId: from }],
    ]),
  ];
}
