import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { RootLayout } from "../../../components/RootLayout";
import { installBridge, type Handler } from "../../../test/bridge";
import { chooseMenuEntry, menuHandlers } from "../../../test/menu";
import { FacesPage } from "./FacesPage";
import { imagesText, isPersonView, listedName, personLink, personTitle } from "./peopleModel";

beforeEach(() => {
  vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockReturnValue(844);
  vi.spyOn(HTMLElement.prototype, "clientHeight", "get").mockReturnValue(800);
});
afterEach(() => window.history.replaceState(null, "", "/"));

const image = (id: number) => ({ id, path: `/lib/${id}.jpg`, thumbnail_path: `/thumbs/${id}.jpg`, folder_id: 3 });
const face = (id: number, name: string, num_images: number) => ({ id, name, folder_id: 3, num_images });

async function settle() {
  for (let i = 0; i < 4; i++) {
    await act(async () => {
      await new Promise((resolve) => requestAnimationFrame(() => resolve(null)));
    });
  }
}

async function openPage(query: string, handlers: Record<string, Handler>) {
  window.history.replaceState(null, "", `/folder/faces${query}`);
  const bridge = installBridge({ check_for_app_updates: () => false, ...menuHandlers(), ...handlers });
  render(
    <RootLayout>
      <FacesPage />
    </RootLayout>,
  );
  await settle();
  const calls = (command: string) =>
    bridge.invoke.mock.calls.filter(([name]) => name === command).map(([, args]) => args);
  const tileIds = () => [...document.querySelectorAll<HTMLElement>(".gallery-tile")].map((t) => Number(t.dataset.id));
  return { bridge, calls, tileIds };
}

const heading = () => screen.getByRole("heading", { level: 1 }).textContent;

describe("people page texts", () => {
  it.each([
    [null, false],
    [0, false],
    [7, true],
    [-2, true],
  ])("face_id %s shows the person view: %s", (id, person) => {
    expect(isPersonView(id)).toBe(person);
  });

  it("names, counts and links", () => {
    expect([listedName(""), listedName(null), listedName("Ada")]).toEqual(["Unnamed", "Unnamed", "Ada"]);
    expect([personTitle(""), personTitle(undefined), personTitle("Ada")]).toEqual(["Person", "Person", "Ada"]);
    expect([imagesText(undefined), imagesText(1), imagesText(12)]).toEqual(["0 images", "1 images", "12 images"]);
    expect(personLink(3, 7)).toBe("/folder/faces?id=3&face_id=7");
    expect(personLink(null, 7)).toBe("/folder/faces?id=&face_id=7");
  });
});

describe("people list", () => {
  it.each(["?id=3", "?id=3&face_id=0", "?id=3&face_id=abc", "?id=3&face_id="])(
    "%s shows the people list",
    async (query) => {
      const { calls } = await openPage(query, { list_faces: () => [] });
      expect(heading()).toBe("People");
      expect(calls("list_faces")).toEqual([{ folderId: 3 }]);
      expect(screen.getByText("No people yet")).toBeTruthy();
      expect(screen.getByText("Add a person to start grouping people.")).toBeTruthy();
    },
  );

  it("lists each person once, in the order received, with a link and the count", async () => {
    await openPage("?id=3", {
      list_faces: () => [face(9, "Ada", 4), face(5, "", 1), face(9, "Ada L.", 5)],
    });
    const rows = [...document.querySelectorAll<HTMLAnchorElement>(".people-row")];
    expect(rows.map((r) => [r.getAttribute("href"), r.textContent])).toEqual([
      ["/folder/faces?id=3&face_id=9", "Ada L.5 images"],
      ["/folder/faces?id=3&face_id=5", "Unnamed1 images"],
    ]);
    expect(screen.getByRole("link", { name: "Back to folder" }).getAttribute("href")).toBe("/folder?id=3");
  });

  it("adds a person under the trimmed name, empties the box and lists again", async () => {
    let people = [face(1, "Ada", 0)];
    const { calls } = await openPage("?id=3", {
      list_faces: () => people,
      create_face: (args) => {
        people = [face(2, args.name as string, 0), ...people];
        return null;
      },
    });
    const box = screen.getByPlaceholderText<HTMLInputElement>("New person name");
    const add = screen.getByRole<HTMLButtonElement>("button", { name: "Add person" });
    fireEvent.change(box, { target: { value: "   " } });
    expect(add.disabled).toBe(true);
    fireEvent.change(box, { target: { value: "  Grace Hopper " } });
    expect(add.disabled).toBe(false);
    fireEvent.keyDown(box, { key: "Enter" });
    await settle();
    expect(calls("create_face")).toEqual([{ folderId: 3, name: "Grace Hopper" }]);
    expect(calls("list_faces")).toHaveLength(2);
    expect(box.value).toBe("");
    expect(screen.getByText("Grace Hopper")).toBeTruthy();
  });

  it("keeps the typed name when the creation fails", async () => {
    const { calls } = await openPage("?id=3", {
      list_faces: () => [],
      create_face: () => {
        throw { method_name: "create_face", display_message: "Unable to create face", action: "" };
      },
    });
    const box = screen.getByPlaceholderText<HTMLInputElement>("New person name");
    fireEvent.change(box, { target: { value: "Ada" } });
    fireEvent.click(screen.getByRole("button", { name: "Add person" }));
    await settle();
    expect(box.value).toBe("Ada");
    expect(screen.getByText("Unable to create face")).toBeTruthy();
    expect(screen.getByRole<HTMLButtonElement>("button", { name: "Add person" }).disabled).toBe(false);
    expect(calls("list_faces")).toHaveLength(1);
  });

  it("without a folder id lists nobody and calls nothing", async () => {
    const { bridge } = await openPage("?id=x", {});
    fireEvent.change(screen.getByPlaceholderText("New person name"), { target: { value: "Ada" } });
    fireEvent.click(screen.getByRole("button", { name: "Add person" }));
    await settle();
    expect(bridge.commands().filter((c) => c !== "check_for_app_updates")).toEqual([]);
  });
});

describe("person view", () => {
  it("reads the person once and asks for pages at 0, 96 and 100 without any scrolling", async () => {
    const all = Array.from({ length: 100 }, (_, i) => image(i + 1));
    const { calls, tileIds } = await openPage("?id=3&face_id=7", {
      get_face_by_id: () => face(7, "Ada", 100),
      list_face_images: (args) => all.slice(args.offset as number, (args.offset as number) + (args.limit as number)),
    });
    expect(calls("get_face_by_id")).toEqual([{ id: 7 }]);
    expect(calls("list_face_images")).toEqual([0, 96, 100].map((offset) => ({ folderId: 3, faceId: 7, limit: 96, offset })));
    expect(heading()).toBe("Ada");
    expect(screen.getByText("100 images")).toBeTruthy();
    expect(screen.getByRole("link", { name: "Back to people" }).getAttribute("href")).toBe("/folder/faces?id=3");
    expect(new Set(tileIds()).size).toBe(tileIds().length);
  });

  it("shows \"Person\" and 0 images when the person cannot be read, and asks once for a failing page", async () => {
    const { calls } = await openPage("?id=3&face_id=7", {
      get_face_by_id: () => {
        throw { method_name: "get_face_by_id", display_message: "Could not locate the face in the database" };
      },
      list_face_images: () => {
        throw { method_name: "list_face_images", display_message: "Unable to retrieve images for face" };
      },
    });
    expect(heading()).toBe("Person");
    expect(screen.getByText("0 images")).toBeTruthy();
    expect(calls("list_face_images")).toHaveLength(1);
    expect(screen.getByText("Unable to retrieve images for face")).toBeTruthy();
  });

  it("removes an image from the person once per box of that person and keeps the viewer at its place", async () => {
    const boxes = [
      { id: 11, face_id: 7, image_id: 2 },
      { id: 12, face_id: 8, image_id: 2 },
      { id: 13, face_id: 7, image_id: 2 },
    ];
    const { bridge, calls, tileIds } = await openPage("?id=3&face_id=7", {
      get_face_by_id: () => face(7, "Ada", 3),
      list_face_images: (args) => (args.offset === 0 ? [1, 2, 3].map(image) : []),
      get_image_faces: (args) => (args.imageId === 2 ? boxes : []),
      delete_image_from_face: () => null,
    });
    fireEvent.doubleClick(document.querySelector(".gallery-tile[data-id='2']")!);
    await settle();
    const picture = () => document.querySelector<HTMLImageElement>(".viewer-picture")!;
    expect(picture().alt).toBe("/lib/2.jpg");
    fireEvent.contextMenu(picture());
    await settle();
    await chooseMenuEntry(bridge, "Remove from person");
    await settle();
    expect(calls("delete_image_from_face")).toEqual([
      { faceId: 7, imageId: 2, embeddingId: 11 },
      { faceId: 7, imageId: 2, embeddingId: 13 },
    ]);
    expect(tileIds()).toEqual([1, 3]);
    expect(picture().alt).toBe("/lib/3.jpg");

    // The last image of the list: the viewer shows the one before it.
    fireEvent.contextMenu(picture());
    await settle();
    await chooseMenuEntry(bridge, "Remove from person");
    await settle();
    expect(tileIds()).toEqual([1]);
    expect(picture().alt).toBe("/lib/1.jpg");
  });

  it("leaves the lists alone when a removal fails half way", async () => {
    const { bridge, calls, tileIds } = await openPage("?id=3&face_id=7", {
      get_face_by_id: () => face(7, "Ada", 2),
      list_face_images: (args) => (args.offset === 0 ? [1, 2].map(image) : []),
      get_image_faces: () => [
        { id: 11, face_id: 7, image_id: 1 },
        { id: 13, face_id: 7, image_id: 1 },
      ],
      delete_image_from_face: () => {
        throw { method_name: "delete_image_from_face", display_message: "Unable to remove image from face" };
      },
    });
    fireEvent.doubleClick(document.querySelector(".gallery-tile[data-id='1']")!);
    await settle();
    fireEvent.contextMenu(document.querySelector(".viewer-picture")!);
    await settle();
    await chooseMenuEntry(bridge, "Remove from person");
    await settle();
    expect(calls("delete_image_from_face")).toHaveLength(1);
    expect(tileIds()).toEqual([1, 2]);
    expect(screen.getByText("Unable to remove image from face")).toBeTruthy();
  });

  it("marks tiles on click and drops an image deleted with the viewer's Delete key", async () => {
    const { calls, tileIds } = await openPage("?id=3&face_id=7", {
      get_face_by_id: () => face(7, "Ada", 2),
      list_face_images: (args) => (args.offset === 0 ? [1, 2].map(image) : []),
      get_image_faces: () => [],
      "plugin:dialog|ask": () => true,
      delete_image: () => null,
    });
    fireEvent.click(document.querySelector(".gallery-tile[data-id='1']")!);
    fireEvent.click(document.querySelector(".gallery-tile[data-id='2']")!);
    fireEvent.click(document.querySelector(".gallery-tile[data-id='2']")!);
    await settle();
    expect(document.querySelectorAll(".gallery-tile-check")).toHaveLength(1);
    fireEvent.doubleClick(document.querySelector(".gallery-tile[data-id='1']")!);
    await settle();
    fireEvent.keyDown(document.body, { key: "Delete" });
    await settle();
    expect(calls("delete_image")).toEqual([{ imageId: 1 }]);
    expect(tileIds()).toEqual([2]);
    expect(document.querySelectorAll(".gallery-tile-check")).toHaveLength(0);
    expect(document.querySelector<HTMLImageElement>(".viewer-picture")!.alt).toBe("/lib/2.jpg");
  });
});
