import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { RootLayout } from "../../../components/RootLayout";
import { installBridge, type Handler } from "../../../test/bridge";
import { chooseMenuEntry, lastMenu, menuHandlers } from "../../../test/menu";
import { DuplicatesPage } from "./DuplicatesPage";
import { keepClustered, othersInCluster, toggleCluster } from "./duplicatesModel";

beforeEach(() => window.history.replaceState(null, "", "/folder/duplicates?id=3"));
afterEach(() => window.history.replaceState(null, "", "/"));

const image = (id: number) => ({ id, path: `/lib/${id}.jpg`, thumbnail_path: `/thumbs/${id}.jpg`, folder_id: 3 });
const cluster = (...ids: number[]) => ids.map(image);

async function settle() {
  for (let i = 0; i < 3; i++) await act(async () => {});
}

async function openPage(handlers: Record<string, Handler>) {
  const bridge = installBridge({
    check_for_app_updates: () => false,
    get_potential_duplicates: () => [cluster(1, 2, 3), cluster(4, 5)],
    "plugin:dialog|ask": () => true,
    delete_image: () => null,
    ...menuHandlers(),
    ...handlers,
  });
  render(
    <RootLayout>
      <DuplicatesPage />
    </RootLayout>,
  );
  await settle();
  const calls = (command: string) =>
    bridge.invoke.mock.calls.filter(([name]) => name === command).map(([, args]) => args);
  return { bridge, calls };
}

const tile = (id: number) => document.querySelector<HTMLElement>(`.gallery-tile[data-id='${id}']`)!;
const checked = () =>
  [...document.querySelectorAll(".gallery-tile-check")].map((c) => Number(c.closest<HTMLElement>(".gallery-tile")!.dataset.id));
const clusterButtons = () =>
  [...document.querySelectorAll<HTMLButtonElement>(".cluster-toggle")].map((b) => b.title);
const button = (name: string) => screen.getByRole<HTMLButtonElement>("button", { name });
const picture = () => document.querySelector<HTMLImageElement>(".viewer-picture")?.alt ?? null;

async function rightClick(element: Element, bridge: Awaited<ReturnType<typeof openPage>>["bridge"], entry: string) {
  fireEvent.contextMenu(element);
  await settle();
  await chooseMenuEntry(bridge, entry);
  await settle();
}

describe("duplicate selection rules", () => {
  it.each([
    ["none of the cluster", [9], [9, 1, 2, 3]],
    ["two of three: the third is appended", [3, 1], [3, 1, 2]],
    ["all three: they leave", [2, 9, 1, 3], [9]],
  ])("cluster button with %s", (_, before, after) => {
    expect(toggleCluster(before, cluster(1, 2, 3))).toEqual(after);
  });

  it("keeps only clustered ids and names the others of a cluster in order", () => {
    expect(keepClustered([5, 1, 8], [cluster(1, 2), cluster(5, 6)])).toEqual([5, 1]);
    expect(othersInCluster(cluster(1, 2, 3), image(2))).toEqual(cluster(1, 3));
  });
});

describe("DuplicatesPage", () => {
  it("shows one row per cluster and keeps both actions disabled while nothing is selected", async () => {
    const { calls } = await openPage({});
    expect(calls("get_potential_duplicates")).toEqual([{ folderId: 3 }]);
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Potential Duplicates");
    expect(screen.getByRole("link", { name: "Back to folder" }).getAttribute("href")).toBe("/folder?id=3");
    expect(document.querySelectorAll(".duplicates-cluster")).toHaveLength(2);
    expect(tile(1).querySelector("img")!.getAttribute("src")).toBe("asset://localhost/%2Fthumbs%2F1.jpg");
    expect([button("Delete selected").disabled, button("Unselect all").disabled]).toEqual([true, true]);
    fireEvent.click(tile(2));
    expect([button("Delete selected").disabled, button("Unselect all").disabled]).toEqual([false, false]);
    fireEvent.click(button("Unselect all"));
    expect(checked()).toEqual([]);
  });

  it("shows an empty page for a folder without clusters", async () => {
    await openPage({ get_potential_duplicates: () => [] });
    expect(document.querySelector(".duplicates-main")!.children).toHaveLength(0);
    expect(button("Delete selected").disabled).toBe(true);
  });

  it("selects the rest of a cluster with its button, then unselects all of it", async () => {
    await openPage({});
    fireEvent.click(tile(1));
    fireEvent.click(tile(3));
    expect(clusterButtons()).toEqual(["Select all images in this group", "Select all images in this group"]);
    fireEvent.click(document.querySelectorAll(".cluster-toggle")[0]);
    expect(checked()).toEqual([1, 2, 3]);
    expect(clusterButtons()[0]).toBe("Unselect all images in this group");
    fireEvent.click(document.querySelectorAll(".cluster-toggle")[0]);
    expect(checked()).toEqual([]);
  });

  it("leaves only the chosen image: the others go in cluster order, then the clusters load again", async () => {
    const { bridge, calls } = await openPage({});
    await rightClick(tile(2), bridge, "Leave only this image");
    expect(lastMenu(bridge)).toEqual([
      ["Open in default app", true],
      ["Delete image", true],
      ["Leave only this image", true],
    ]);
    expect(calls("plugin:dialog|ask")).toEqual([
      { message: "All other duplicate images will be deleted. Are you sure?", title: "Image deletion", kind: "warning" },
    ]);
    expect(calls("delete_image")).toEqual([{ imageId: 1 }, { imageId: 3 }]);
    expect(calls("get_potential_duplicates")).toHaveLength(2);
  });

  it("leaving only one image after a refusal says what went and loads again", async () => {
    const { bridge, calls } = await openPage({
      delete_image: (args) => {
        if (args.imageId === 3) throw { method_name: "delete_image", display_message: "Refused", action: "Nothing was deleted" };
        return null;
      },
    });
    await rightClick(tile(2), bridge, "Leave only this image");
    expect(calls("delete_image")).toEqual([{ imageId: 1 }, { imageId: 3 }]);
    expect(calls("get_potential_duplicates")).toHaveLength(2);
    expect(document.querySelector("#error-modal-message")!.textContent).toBe("Deleted 1 of 2 images. Kept 3.jpg.");
    expect(screen.getByTestId("error-action").textContent).toBe("3.jpg: Refused.");
  });

  it("asks before deleting one image, and deletes nothing on no", async () => {
    let answer = false;
    const { bridge, calls } = await openPage({ "plugin:dialog|ask": () => answer });
    await rightClick(tile(4), bridge, "Delete image");
    expect(calls("delete_image")).toEqual([]);
    answer = true;
    await rightClick(tile(4), bridge, "Delete image");
    expect(calls("plugin:dialog|ask")[1]).toEqual({
      message: "Are you sure you want to delete this image?",
      title: "Image deletion",
      kind: "warning",
    });
    expect(calls("delete_image")).toEqual([{ imageId: 4 }]);
    expect(calls("get_potential_duplicates")).toHaveLength(2);
    await rightClick(tile(5), bridge, "Open in default app");
    expect(calls("open_image")).toEqual([{ path: "/lib/5.jpg" }]);
  });

  it.each([
    [[2], "Are you sure you want to delete this image?"],
    [[5, 2, 1], "Are you sure you want to delete 3 images?"],
  ])("deletes the selection %j in selection order after asking", async (ids, question) => {
    const { calls } = await openPage({});
    ids.forEach((id) => fireEvent.click(tile(id)));
    fireEvent.click(button("Delete selected"));
    await settle();
    expect(calls("plugin:dialog|ask")).toEqual([{ message: question, title: "Image deletion", kind: "warning" }]);
    expect(calls("delete_image")).toEqual(ids.map((imageId) => ({ imageId })));
    expect(checked()).toEqual([]);
    expect(calls("get_potential_duplicates")).toHaveLength(2);
  });

  // A failed deletion stops the rest; the dialog then says what the whole
  // action did (not the failed call's own "Nothing was deleted"), and the
  // clusters load again once anything went.
  it.each([
    [
      "the first of three",
      1,
      [1],
      [1, 2, 3],
      1,
      "Deleted 0 of 3 images. Kept 1.jpg and the 2 images after it.",
      "1.jpg: The image is the same file as /lib/9.jpg. The deletion stopped there: the 2 images after it were not tried.",
    ],
    [
      "the second of three",
      2,
      [1, 2],
      [2, 3],
      2,
      "Deleted 1 of 3 images. Kept 2.jpg and the image after it.",
      "2.jpg: The image is the same file as /lib/9.jpg. The deletion stopped there: the image after it was not tried.",
    ],
    ["the last of three", 3, [1, 2, 3], [3], 2, "Deleted 2 of 3 images. Kept 3.jpg.", "3.jpg: The image is the same file as /lib/9.jpg."],
  ])("reports what went when %s is refused", async (_, refused, tried, stillSelected, loads, shown, why) => {
    const { calls } = await openPage({
      delete_image: (args) => {
        if (args.imageId === refused) {
          throw { method_name: "delete_image", display_message: "The image is the same file as /lib/9.jpg", action: "Nothing was deleted" };
        }
        return null;
      },
    });
    [1, 2, 3].forEach((id) => fireEvent.click(tile(id)));
    fireEvent.click(button("Delete selected"));
    await settle();
    expect(calls("delete_image")).toEqual(tried.map((imageId) => ({ imageId })));
    expect(checked()).toEqual(stillSelected);
    expect(calls("get_potential_duplicates")).toHaveLength(loads);
    expect(document.querySelector("#error-modal-message")!.textContent).toBe(shown);
    expect(screen.getByTestId("error-action").textContent).toBe(why);
  });

  it("shows a failed single deletion as it is and loads nothing", async () => {
    const { calls } = await openPage({
      delete_image: () => {
        throw { method_name: "delete_image", display_message: "Could not delete the image file from disk", action: "Check" };
      },
    });
    fireEvent.click(tile(2));
    fireEvent.click(button("Delete selected"));
    await settle();
    expect(checked()).toEqual([2]);
    expect(calls("get_potential_duplicates")).toHaveLength(1);
    expect(document.querySelector("#error-modal-message")!.textContent).toBe("Could not delete the image file from disk");
    expect(screen.getByTestId("error-action").textContent).toBe("Check");
  });

  it("drops selected ids that no cluster holds after a refresh", async () => {
    let clusters = [cluster(1, 2, 3), cluster(4, 5)];
    await openPage({ get_potential_duplicates: () => clusters });
    [3, 4].forEach((id) => fireEvent.click(tile(id)));
    clusters = [cluster(1, 2), cluster(4, 5)];
    fireEvent.click(button("Refresh"));
    await settle();
    expect(checked()).toEqual([4]);
    clusters = [cluster(1, 2)];
    fireEvent.click(button("Refresh"));
    await settle();
    expect(button("Delete selected").disabled).toBe(true);
  });

  it("steps between clusters with the up and down keys of the viewer", async () => {
    await openPage({ get_potential_duplicates: () => [cluster(1, 2, 3), cluster(4, 5), cluster(6, 7)] });
    fireEvent.doubleClick(tile(2));
    await settle();
    expect(picture()).toBe("/lib/2.jpg");
    fireEvent.keyDown(document.body, { key: "ArrowUp" });
    await settle();
    expect(picture()).toBe("/lib/2.jpg");
    fireEvent.keyDown(document.body, { key: "ArrowDown" });
    await settle();
    expect(picture()).toBe("/lib/4.jpg");
    fireEvent.keyDown(document.body, { key: "ArrowRight" });
    fireEvent.keyDown(document.body, { key: "ArrowDown" });
    await settle();
    expect(picture()).toBe("/lib/6.jpg");
    fireEvent.keyDown(document.body, { key: "ArrowDown" });
    await settle();
    expect(picture()).toBe("/lib/6.jpg");
    fireEvent.keyDown(document.body, { key: "ArrowUp" });
    await settle();
    expect(picture()).toBe("/lib/4.jpg");
  });

  it("selects from the viewer with its menu and the space key", async () => {
    const { bridge } = await openPage({});
    fireEvent.doubleClick(tile(4));
    await settle();
    const shown = document.querySelector(".viewer-picture")!;
    await rightClick(shown, bridge, "Select for deletion");
    expect(checked()).toEqual([4]);
    await rightClick(shown, bridge, "Unselect for deletion");
    expect(checked()).toEqual([]);
    fireEvent.keyDown(document.body, { key: " " });
    expect(checked()).toEqual([4]);
  });

  it("after a deletion with the viewer's Delete key shows the next image of the cluster and loads again", async () => {
    let clusters = [cluster(1, 2, 3), cluster(4, 5)];
    const { calls } = await openPage({
      get_potential_duplicates: () => clusters,
      delete_image: () => {
        clusters = [cluster(1, 3), cluster(4, 5)];
        return null;
      },
    });
    fireEvent.doubleClick(tile(2));
    await settle();
    fireEvent.keyDown(document.body, { key: "Delete" });
    await settle();
    expect(calls("plugin:dialog|ask")[0]).toEqual({
      message: "Are you sure you want to delete this image?",
      title: "Delete Image",
      kind: "warning",
    });
    expect(calls("delete_image")).toEqual([{ imageId: 2 }]);
    expect(picture()).toBe("/lib/3.jpg");
    expect(calls("get_potential_duplicates")).toHaveLength(2);
    expect(tile(2)).toBeNull();
  });
});
