import { describe, expect, it } from "vitest";
import { isVideo, itemKey, mergeById } from "./media";

const rec = (id: number, tag = "") => ({ id, tag });

describe("mergeById", () => {
  it.each([
    ["appends new ids in answer order", [rec(1), rec(2)], [rec(3), rec(4)], [rec(1), rec(2), rec(3), rec(4)]],
    ["replaces a held id in place", [rec(1), rec(2), rec(3)], [rec(2, "new"), rec(4)], [rec(1), rec(2, "new"), rec(3), rec(4)]],
    ["a page that repeats every held id adds nothing", [rec(1), rec(2)], [rec(2), rec(1)], [rec(1), rec(2)]],
    ["an id repeated within one answer keeps one place", [], [rec(5), rec(6), rec(5, "again")], [rec(5, "again"), rec(6)]],
    ["an empty answer keeps the list", [rec(1)], [], [rec(1)]],
  ])("%s", (_name, held, answer, expected) => {
    expect(mergeById(held, answer)).toEqual(expected);
  });

  it("leaves the held list untouched", () => {
    const held = [rec(1)];
    mergeById(held, [rec(1, "x"), rec(2)]);
    expect(held).toEqual([rec(1)]);
  });
});

describe("isVideo", () => {
  it("is decided by the key duration alone, even when it is null", () => {
    expect(isVideo({ id: 1, path: "/a.webm", duration: null })).toBe(true);
    expect(isVideo({ id: 1, path: "/a.jpg" })).toBe(false);
    expect(itemKey({ id: 1, path: "/a.webm", duration: 3 })).not.toBe(itemKey({ id: 1, path: "/a.jpg" }));
  });
});
