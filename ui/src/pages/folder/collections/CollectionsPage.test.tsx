import { act, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installBridge, type Handler } from "../../../test/bridge";
import { CollectionsPage } from "./CollectionsPage";

beforeEach(() => window.history.replaceState(null, "", "/folder/collections?id=3"));
afterEach(() => window.history.replaceState(null, "", "/"));

const member = (id: number) => ({ id, path: `/lib/${id}.jpg`, thumbnail_path: `/t/${id}.jpg` });
const collection = (id: number, images = 1) => ({
  id,
  name: `C${id}`,
  folder_id: 3,
  images: Array.from({ length: images }, (_, i) => member(i + 1)),
  videos: [],
});

async function settle() {
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

async function openPage(handlers: Record<string, Handler>) {
  const bridge = installBridge(handlers);
  render(<CollectionsPage />);
  await settle();
  const calls = (command: string) =>
    bridge.invoke.mock.calls.filter(([name]) => name === command).map(([, args]) => args);
  const cards = () => [...document.querySelectorAll<HTMLElement>(".collection-card")].map((c) => Number(c.dataset.id));
  const button = (name: string) => screen.getByRole("button", { name }) as HTMLButtonElement;
  return { calls, cards, button };
}

describe("CollectionsPage", () => {
  it("pages by 36 and leaves empty collections off, keeping Next while a page was full", async () => {
    const { calls, cards, button } = await openPage({
      list_collections: ({ offset }) =>
        offset === 0 ? Array.from({ length: 36 }, (_, i) => collection(i + 1, 0)) : [collection(37)],
    });
    expect(cards()).toEqual([]);
    expect(screen.getByText("No collections found.")).toBeTruthy();
    expect(button("Next").disabled).toBe(false);
    fireEvent.click(button("Next"));
    await settle();
    expect(cards()).toEqual([37]);
    expect(screen.getByText("Page 2")).toBeTruthy();
    expect(button("Next").disabled).toBe(true);
    expect(calls("list_collections")).toEqual([
      { folderId: 3, loadImages: true, limit: 36, offset: 0 },
      { folderId: 3, loadImages: true, limit: 36, offset: 36 },
    ]);
  });

  it.each([
    [true, ["list_collections", "plugin:dialog|ask", "delete_collection", "list_collections"]],
    [false, ["list_collections", "plugin:dialog|ask"]],
  ])("deletes a collection only on yes (%s), then reloads", async (yes, commands) => {
    const answered: string[] = [];
    const record = (name: string, answer: unknown) => () => (answered.push(name), answer);
    const { calls } = await openPage({
      list_collections: record("list_collections", [collection(5)]),
      "plugin:dialog|ask": record("plugin:dialog|ask", yes),
      delete_collection: record("delete_collection", null),
    });
    fireEvent.click(screen.getByRole("button", { name: "Delete collection" }));
    await settle();
    expect(answered).toEqual(commands);
    expect(calls("plugin:dialog|ask")).toEqual([
      {
        message:
          'Are you sure you want to delete the collection "C5"? This will not delete the images or videos inside.',
        title: "Delete Collection",
        kind: "warning",
      },
    ]);
    if (yes) expect(calls("delete_collection")).toEqual([{ collectionId: 5 }]);
  });
});
