// The favourites come in explicit pages of 36, one page index per tab.

export const FAVORITES_PAGE_SIZE = 36;

export type FavoritesTab = "images" | "videos";

export function favoritesListing(tab: FavoritesTab, folderId: number | null, page: number): [string, Record<string, unknown>] {
  return [
    tab === "images" ? "get_favorite_images" : "get_favorite_videos",
    { folderId, limit: FAVORITES_PAGE_SIZE, offset: FAVORITES_PAGE_SIZE * page },
  ];
}

// A full page means that another may follow.
export function hasNextPage(answered: number): boolean {
  return answered === FAVORITES_PAGE_SIZE;
}
