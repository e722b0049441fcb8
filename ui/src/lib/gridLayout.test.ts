import { describe, expect, it } from "vitest";
import { gridGeometry, maxTileSize, rowCount, rowHeight, visibleItemRange, wantsMore } from "./gridLayout";

describe("gridGeometry", () => {
  it.each([
    // width, size, columns, tile width
    [844, "xs", 7, 106.857],
    [844, "sm", 5, 154.4],
    [844, "md", 3, 265.333],
    [844, "lg", 2, 404],
    [1000, "xs", 8, 111.5],
    [1000, "sm", 6, 152.667],
    [1000, "md", 4, 235],
    [1000, "lg", 3, 317.333],
    [150, "md", 1, 126], // narrower than one preset tile: one column of W - 24
    [10, "md", 1, -14], // below 24 px the width goes negative
  ] as const)("%i px at %s gives %i columns of %f px", (width, size, columns, tile) => {
    const g = gridGeometry(width, maxTileSize(size));
    expect(g.columns).toBe(columns);
    expect(g.tileWidth).toBeCloseTo(tile, 2);
  });

  it.each([
    [235, 247],
    [-14, 242],
    [0, 242],
  ])("a %f px tile makes a %i px row", (tile, height) => {
    expect(rowHeight(tile)).toBe(height);
  });

  it("falls back to the middle preset for an unknown size", () => {
    expect(maxTileSize("huge")).toBe(200);
  });
});

describe("rows and paging", () => {
  it.each([
    [96, 4, true, 25],
    [96, 4, false, 24],
    [2, 5, false, 1],
    [0, 4, true, 1],
    [0, 4, false, 0],
  ])("%i items in %i columns, more %s: %i rows", (items, columns, more, rows) => {
    expect(rowCount(items, columns, more)).toBe(rows);
  });

  it.each<[string, number | null, number, number, boolean, boolean, boolean]>([
    ["last rendered row 21 of 96 items in 4 columns", 21, 96, 4, true, false, false],
    ["last rendered row reaches 22", 22, 96, 4, true, false, true],
    ["the empty row at the end", 24, 96, 4, true, false, true],
    ["while a page is loading", 22, 96, 4, true, true, false],
    ["when the last page was short", 24, 96, 4, false, false, false],
    ["an empty list with more to come", 0, 0, 4, true, false, true],
    ["an empty list without more", 0, 0, 4, false, false, false],
    ["nothing rendered yet", null, 0, 4, true, false, false],
  ])("%s", (_name, last, items, columns, more, loading, expected) => {
    expect(wantsMore(last, items, columns, more, loading)).toBe(expected);
  });

  it.each([
    [0, 3, 4, 96, [0, 16]],
    [5, 9, 4, 30, [20, 30]],
    [24, 24, 4, 96, [96, 96]],
  ])("rows %i to %i in %i columns of %i items show items %j", (first, last, columns, count, range) => {
    expect(visibleItemRange(first, last, columns, count)).toEqual(range);
  });
});
