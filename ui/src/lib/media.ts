// The records the gallery pages receive from the back end, and the rules for
// telling images and videos apart. Image ids and video ids are numbered
// independently, so a list that mixes both identifies items by kind and id.

export interface Image {
  id: number;
  path: string;
  hash?: string;
  folder_id?: number;
  is_optimized?: boolean;
  is_indexed?: boolean;
  face_processed?: boolean;
  distance?: number | null;
  thumbnail_path?: string | null;
  created_at?: number;
  modified_at?: number;
}

export interface Video {
  id: number;
  path: string;
  hash?: string;
  folder_id?: number;
  is_indexed?: boolean;
  thumbnail_path?: string | null;
  created_at?: number;
  modified_at?: number;
  duration: number | null;
  face_processed?: boolean;
}

export type MediaItem = Image | Video;

export interface Face {
  id: number;
  name: string;
  folder_id?: number;
  num_images?: number;
}

export interface FaceInfo {
  id: number;
  face_id: number;
  image_id: number;
  x_start: number;
  y_start: number;
  x_end: number;
  y_end: number;
}

export interface Reimagine {
  id: number;
  image_id: number;
  prompt: string | null;
  image_path: string | null;
}

export interface ReimagineGroup {
  image: Image;
  reimagines: Reimagine[];
}

export interface Group {
  id: number;
  name: string;
}

export interface Collection {
  id: number;
  name: string;
}

// A video is exactly an item whose object has the key `duration`.
export function isVideo(item: MediaItem): item is Video {
  return Object.prototype.hasOwnProperty.call(item, "duration");
}

export type ItemRef = { kind: "image" | "video"; id: number };

export function itemRef(item: MediaItem): ItemRef {
  return { kind: isVideo(item) ? "video" : "image", id: item.id };
}

export function refKey(ref: ItemRef): string {
  return `${ref.kind}:${ref.id}`;
}

export function itemKey(item: MediaItem): string {
  return refKey(itemRef(item));
}

// Merges a page answer into the held list by id: a returned record whose id
// is held replaces that entry in place, new ids are appended in answer order
// (a repeated id within one answer keeps its first place).
export function mergeById<T extends { id: number }>(held: readonly T[], answer: readonly T[]): T[] {
  const merged = held.slice();
  const position = new Map<number, number>();
  merged.forEach((item, index) => position.set(item.id, index));
  for (const item of answer) {
    const at = position.get(item.id);
    if (at === undefined) {
      position.set(item.id, merged.length);
      merged.push(item);
    } else {
      merged[at] = item;
    }
  }
  return merged;
}
