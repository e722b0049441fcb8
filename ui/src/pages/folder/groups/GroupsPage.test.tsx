import { act, fireEvent, render, screen, within } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { installBridge, type Handler } from "../../../test/bridge";
import type { GroupDetails } from "./groupModel";
import { GroupsPage } from "./GroupsPage";

const MAR_10_2024 = 1710028800;

beforeEach(() => window.history.replaceState(null, "", "/folder/groups?id=3"));
afterEach(() => window.history.replaceState(null, "", "/"));

async function flush() {
  await act(async () => {
    await new Promise((resolve) => setTimeout(resolve, 0));
  });
}

const trips: GroupDetails = {
  id: 1,
  name: "Trips",
  image_count: 12,
  keywords: Array.from({ length: 7 }, (_, i) => ({ id: 10 + i, keyword: `kw${i}` })),
  start_timestamp: null,
  end_timestamp: MAR_10_2024,
};
const cats: GroupDetails = { id: 2, name: "Cats", image_count: 1, keywords: [{ id: 20, keyword: "cat" }], start_timestamp: 0 };

async function openPage(handlers: Record<string, Handler> = {}, groups: GroupDetails[] = [trips, cats], ungrouped = 4) {
  const bridge = installBridge({
    list_groups: () => groups,
    get_ungrouped_image_count: () => ungrouped,
    ...handlers,
  });
  render(<GroupsPage />);
  await flush();
  const calls = (command: string) => bridge.invoke.mock.calls.filter(([c]) => c === command).map(([, a]) => a);
  return { bridge, calls };
}

const card = (id: number) => document.querySelector<HTMLElement>(`.group-card[data-group-id='${id}']`)!;
const dialog = () => within(screen.getByRole("dialog"));

describe("GroupsPage", () => {
  it("shows the groups as cards in answer order, then the ungrouped images", async () => {
    const { calls } = await openPage();
    expect(calls("list_groups")).toEqual([{ folderId: 3 }]);
    expect(calls("get_ungrouped_image_count")).toEqual([{ folderId: 3 }]);
    const texts = [...document.querySelectorAll(".group-card")].map((c) => c.textContent);
    expect(texts).toEqual([
      "Trips12 images · 7 keywordsUntil Mar 10, 2024kw0kw1kw2kw3kw4+2 more",
      "Cats1 image · 1 keywordcat",
      "Ungrouped4 images",
    ]);
  });

  it("has no Ungrouped card while no image is ungrouped", async () => {
    await openPage({}, [cats], 0);
    expect(card(-1)).toBeNull();
  });

  it("deletes a group only after yes to the question, then lists again", async () => {
    let answer = false;
    const { calls } = await openPage({ "plugin:dialog|ask": () => answer, delete_group: () => null });
    fireEvent.click(within(card(2)).getByRole("button", { name: "Delete" }));
    await flush();
    expect(calls("delete_group")).toEqual([]);
    answer = true;
    fireEvent.click(within(card(2)).getByRole("button", { name: "Delete" }));
    await flush();
    expect(calls("plugin:dialog|ask")[1]).toEqual({
      message: 'Are you sure you want to delete the group "Cats"?',
      title: "Delete Group",
      kind: "warning",
    });
    expect(calls("delete_group")).toEqual([{ groupId: 2 }]);
    expect(calls("list_groups")).toHaveLength(2);
  });

  it("renames with the trimmed name; a trailing space is a change worth saving", async () => {
    const { calls } = await openPage({ rename_group: () => null });
    fireEvent.click(within(card(2)).getByRole("button", { name: "Edit" }));
    const save = dialog().getByRole("button", { name: "Save" }) as HTMLButtonElement;
    expect(save.disabled).toBe(true);
    fireEvent.change(dialog().getByLabelText("Name"), { target: { value: "Cats " } });
    expect(save.disabled).toBe(false);
    fireEvent.click(save);
    await flush();
    expect(calls("rename_group")).toEqual([{ groupId: 2, name: "Cats" }]);
    expect(calls("list_groups")).toHaveLength(2);
    expect((dialog().getByLabelText("Name") as HTMLInputElement).value).toBe("Cats");
  });

  it("saves an end date as its UTC midnight, and Clear then Save Dates sends two nulls", async () => {
    let stored: Partial<GroupDetails> = {};
    const { calls } = await openPage({
      update_group_timestamps: (args) => {
        stored = { start_timestamp: args.startTimestamp as number | null, end_timestamp: args.endTimestamp as number | null };
        return null;
      },
      list_groups: () => [{ ...cats, ...stored }],
    });
    fireEvent.click(within(card(2)).getByRole("button", { name: "Edit" }));
    // The start of 0 opens empty; nothing differs yet.
    const [start, end] = [...screen.getByRole("dialog").querySelectorAll<HTMLInputElement>("input[type='date']")];
    expect(start.value).toBe("");
    const saveDates = () => dialog().getByRole("button", { name: /Save Dates|Saving/ }) as HTMLButtonElement;
    fireEvent.change(end, { target: { value: "2024-03-10" } });
    fireEvent.click(saveDates());
    expect(saveDates().textContent).toBe("Saving...");
    await flush();
    expect(calls("update_group_timestamps")).toEqual([{ groupId: 2, startTimestamp: null, endTimestamp: MAR_10_2024 }]);
    expect(saveDates().disabled).toBe(true);

    fireEvent.click(dialog().getByRole("button", { name: "Clear" }));
    expect(end.value).toBe("");
    expect(calls("update_group_timestamps")).toHaveLength(1);
    fireEvent.click(saveDates());
    await flush();
    expect(calls("update_group_timestamps")[1]).toEqual({ groupId: 2, startTimestamp: null, endTimestamp: null });
  });

  it("adds a trimmed keyword, takes the group afresh and empties the field; removes one by its id", async () => {
    let keywords = [{ id: 20, keyword: "cat" }];
    const { calls } = await openPage({
      list_groups: () => [{ ...cats, keywords }],
      add_group_keyword: (args) => {
        keywords = [{ id: 21, keyword: args.keyword as string }, ...keywords];
        return null;
      },
      remove_group_keyword: (args) => {
        keywords = keywords.filter((k) => k.id !== args.keywordId);
        return null;
      },
    });
    fireEvent.click(within(card(2)).getByRole("button", { name: "Edit" }));
    const field = dialog().getByPlaceholderText("Add keyword...") as HTMLInputElement;
    fireEvent.change(field, { target: { value: "  kitten " } });
    fireEvent.keyDown(field, { key: "Enter" });
    await flush();
    expect(calls("add_group_keyword")).toEqual([{ groupId: 2, keyword: "kitten" }]);
    expect(field.value).toBe("");
    expect([...document.querySelectorAll(".group-keyword span")].map((s) => s.textContent)).toEqual(["kitten", "cat"]);
    expect(calls("get_ungrouped_image_count")).toHaveLength(1);

    fireEvent.click(dialog().getByRole("button", { name: "Remove cat" }));
    await flush();
    expect(calls("remove_group_keyword")).toEqual([{ keywordId: 20 }]);
    expect([...document.querySelectorAll(".group-keyword span")].map((s) => s.textContent)).toEqual(["kitten"]);
  });

  it("keeps the keyword and frees Add when the addition fails", async () => {
    await openPage({
      add_group_keyword: () => {
        throw { method_name: "add_group_keyword", display_message: "no service", action: "" };
      },
    });
    fireEvent.click(within(card(2)).getByRole("button", { name: "Edit" }));
    const field = dialog().getByPlaceholderText("Add keyword...") as HTMLInputElement;
    fireEvent.change(field, { target: { value: "dog" } });
    fireEvent.click(dialog().getByRole("button", { name: "Add" }));
    await flush();
    expect(field.value).toBe("dog");
    expect(field.disabled).toBe(false);
  });

  it("creates a group with the trimmed name and null for empty dates, then closes and lists again", async () => {
    const { calls } = await openPage({ create_group: () => null });
    fireEvent.click(screen.getByRole("button", { name: "+ Create Group" }));
    const name = dialog().getByPlaceholderText("Enter group name...");
    expect(document.activeElement).toBe(name);
    expect((dialog().getByRole("button", { name: "Create" }) as HTMLButtonElement).disabled).toBe(true);
    fireEvent.change(name, { target: { value: "  Beach  " } });
    const [, end] = [...screen.getByRole("dialog").querySelectorAll<HTMLInputElement>("input[type='date']")];
    fireEvent.change(end, { target: { value: "2024-03-10" } });
    // The backdrop closes and keeps what was typed.
    const backdrop = document.querySelector(".modal-backdrop")!;
    fireEvent.mouseDown(backdrop);
    fireEvent.click(backdrop);
    expect(screen.queryByRole("dialog")).toBeNull();
    fireEvent.click(screen.getByRole("button", { name: "+ Create Group" }));
    expect((dialog().getByPlaceholderText("Enter group name...") as HTMLInputElement).value).toBe("  Beach  ");
    fireEvent.click(dialog().getByRole("button", { name: "Create" }));
    await flush();
    expect(calls("create_group")).toEqual([{ folderId: 3, name: "Beach", startTimestamp: null, endTimestamp: MAR_10_2024 }]);
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(calls("list_groups")).toHaveLength(2);
    fireEvent.click(screen.getByRole("button", { name: "+ Create Group" }));
    expect((dialog().getByPlaceholderText("Enter group name...") as HTMLInputElement).value).toBe("");
  });

  it("Cancel drops the dates but keeps the name", async () => {
    await openPage();
    fireEvent.click(screen.getByRole("button", { name: "+ Create Group" }));
    fireEvent.change(dialog().getByPlaceholderText("Enter group name..."), { target: { value: "Beach" } });
    const [start] = [...screen.getByRole("dialog").querySelectorAll<HTMLInputElement>("input[type='date']")];
    fireEvent.change(start, { target: { value: "2024-03-01" } });
    fireEvent.click(dialog().getByRole("button", { name: "Cancel" }));
    fireEvent.click(screen.getByRole("button", { name: "+ Create Group" }));
    expect((dialog().getByPlaceholderText("Enter group name...") as HTMLInputElement).value).toBe("Beach");
    expect(screen.getByRole("dialog").querySelector<HTMLInputElement>("input[type='date']")!.value).toBe("");
  });
});
