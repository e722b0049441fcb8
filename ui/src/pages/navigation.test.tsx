import { render, screen } from "@testing-library/react";
import type { ComponentType } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { CollectionPage } from "./folder/collection/CollectionPage";
import { CollectionsPage } from "./folder/collections/CollectionsPage";
import { DuplicatesPage } from "./folder/duplicates/DuplicatesPage";
import { FacesPage } from "./folder/faces/FacesPage";
import { FavoritesPage } from "./folder/favorites/FavoritesPage";
import { FolderPage } from "./folder/FolderPage";
import { GroupPage } from "./folder/group/GroupPage";
import { GroupsPage } from "./folder/groups/GroupsPage";
import { ReimaginesPage } from "./folder/reimagines/ReimaginesPage";
import { WatermarksPage } from "./watermarks/WatermarksPage";

function renderAt(address: string, Page: ComponentType) {
  window.history.replaceState(null, "", address);
  render(<Page />);
}

const link = (name: string) => screen.getByRole("link", { name }).getAttribute("href");
const heading = () => screen.getByRole("heading", { level: 1 }).textContent;

describe("navigation columns", () => {
  afterEach(() => window.history.replaceState(null, "", "/"));

  it.each<[string, ComponentType, string, string, string]>([
    ["/folder/favorites?id=3", FavoritesPage, "Favorites", "Back to folder", "/folder?id=3"],
    ["/folder/collections?id=3", CollectionsPage, "Collections", "Back to folder", "/folder?id=3"],
    ["/folder/collection?id=3&collectionId=8", CollectionPage, "Loading...", "Back to collections", "/folder/collections?id=3"],
    ["/folder/groups?id=3", GroupsPage, "Groups", "Back to folder", "/folder?id=3"],
    ["/folder/group?id=3&groupId=5", GroupPage, "Loading...", "Back to groups", "/folder/groups?id=3"],
    ["/folder/faces?id=3", FacesPage, "People", "Back to folder", "/folder?id=3"],
    ["/folder/faces?id=3&face_id=4", FacesPage, "Person", "Back to people", "/folder/faces?id=3"],
    ["/folder/duplicates?id=3", DuplicatesPage, "Potential Duplicates", "Back to folder", "/folder?id=3"],
    ["/folder/reimagines?id=3", ReimaginesPage, "Reimagines", "Back to folder", "/folder?id=3"],
    ["/watermarks", WatermarksPage, "Watermarks", "Back to home", "/"],
  ])("%s", (address, Page, title, backText, backHref) => {
    renderAt(address, Page);
    expect(heading()).toBe(title);
    expect(link(backText)).toBe(backHref);
  });

  it("links the folder page to home and to the folder's other pages", () => {
    renderAt("/folder?id=12", FolderPage);
    expect(link("Home")).toBe("/");
    expect(
      ["Duplicates", "Reimagines", "Groups", "People", "Collections", "Favorites"].map(link),
    ).toEqual([
      "/folder/duplicates?id=12",
      "/folder/reimagines?id=12",
      "/folder/groups?id=12",
      "/folder/faces?id=12",
      "/folder/collections?id=12",
      "/folder/favorites?id=12",
    ]);
  });

  it("writes no made-up folder id when the address has none", () => {
    renderAt("/folder/groups", GroupsPage);
    expect(link("Back to folder")).toBe("/folder?id=");
  });
});
