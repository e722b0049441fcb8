// Texts and rules of the two collections pages, apart from React so that
// tables can check them.

import type { Image, MediaItem, Video } from "../../../lib/media";

export const COLLECTIONS_PAGE_SIZE = 36;

// A collection as `list_collections` answers it with its members.
export interface CollectionRecord {
  id: number;
  name: string;
  folder_id?: number;
  images: Image[];
  videos: Video[];
}

const counted = (count: number, word: string) => `${count} ${word}${count === 1 ? "" : "s"}`;

// "1 image · 2 videos" under the name on a card.
export function cardCounts(collection: CollectionRecord): string {
  return `${counted(collection.images.length, "image")} · ${counted(collection.videos.length, "video")}`;
}

// The picture of a card: the first image's thumbnail or file, else the first
// video's thumbnail; null draws the grey placeholder.
export function cardPicture(collection: CollectionRecord): string | null {
  const image = collection.images[0];
  if (image) return image.thumbnail_path || image.path;
  return collection.videos[0]?.thumbnail_path || null;
}

export function deleteCollectionQuestion(name: string): string {
  return `Are you sure you want to delete the collection "${name}"? This will not delete the images or videos inside.`;
}

// Empty collections are left off the cards.
export function shownCollections(answer: readonly CollectionRecord[]): CollectionRecord[] {
  return answer.filter((c) => c.images.length + c.videos.length > 0);
}

// The grid's order: images then videos, newest modification first; the sort
// is stable, so among equal times images stand before videos and each kind
// keeps the order of the answer.
export function collectionItems(images: readonly Image[], videos: readonly Video[]): MediaItem[] {
  const items: MediaItem[] = [...images, ...videos];
  return items
    .map((item, index) => ({ item, index }))
    .sort((a, b) => (b.item.modified_at ?? 0) - (a.item.modified_at ?? 0) || a.index - b.index)
    .map(({ item }) => item);
}

export function deleteItemsQuestion(count: number): string {
  return count > 1 ? `Are you sure you want to delete ${count} items?` : "Are you sure you want to delete this item?";
}

// "3 images · 1 videos": the plurals stand even for one.
export function collectionCounts(images: number, videos: number): string {
  return `${images} images · ${videos} videos`;
}
