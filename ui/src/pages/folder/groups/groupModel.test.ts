import { describe, expect, it } from "vitest";
import {
  fieldToTimestamp,
  groupCountLine,
  keywordChips,
  rangeLabel,
  timestampToField,
  type GroupKeyword,
} from "./groupModel";

const keywords = (n: number): GroupKeyword[] => Array.from({ length: n }, (_, i) => ({ id: i + 1, keyword: `k${i + 1}` }));
const MAR_1_2024 = 1709251200;
const MAR_10_2024 = 1710028800;

describe("groupCountLine", () => {
  it.each([
    [0, 0, "0 images"],
    [1, 0, "1 image"],
    [2, 1, "2 images · 1 keyword"],
    [1, 7, "1 image · 7 keywords"],
  ])("%i images and %i keywords read %s", (count, k, text) => {
    expect(groupCountLine({ image_count: count, keywords: keywords(k) })).toBe(text);
  });
});

describe("keywordChips", () => {
  it.each([
    [0, 0, null],
    [5, 5, null],
    [6, 5, "+1 more"],
    [7, 5, "+2 more"],
  ])("%i keywords show %i chips and %s", (n, shown, more) => {
    const chips = keywordChips(keywords(n));
    expect(chips.shown.map((k) => k.id)).toEqual(keywords(shown).map((k) => k.id));
    expect(chips.more).toBe(more);
  });
});

describe("date fields", () => {
  it.each([
    [MAR_10_2024, "2024-03-10"],
    [MAR_10_2024 + 86399, "2024-03-10"],
    [0, ""],
    [null, ""],
    [undefined, ""],
    [-86400, "1969-12-31"],
  ])("timestamp %s fills the field with %j", (seconds, field) => {
    expect(timestampToField(seconds)).toBe(field);
  });

  it.each([
    ["2024-03-10", MAR_10_2024],
    ["2024-03-01", MAR_1_2024],
    ["", null],
    ["   ", null],
  ])("field %j is sent as %s (UTC midnight, also for an end date)", (field, seconds) => {
    expect(fieldToTimestamp(field)).toBe(seconds);
  });
});

describe("rangeLabel", () => {
  it.each([
    [MAR_1_2024, MAR_10_2024, "Mar 1, 2024 - Mar 10, 2024"],
    [MAR_1_2024, null, "From Mar 1, 2024"],
    [null, MAR_10_2024, "Until Mar 10, 2024"],
    [0, MAR_10_2024, "Until Mar 10, 2024"],
    [0, null, ""],
    [null, null, ""],
  ])("%s to %s reads %j", (start, end, label) => {
    expect(rangeLabel(start, end, "en-US")).toBe(label);
  });

  it("writes the day in UTC, whatever the local zone", () => {
    expect(rangeLabel(MAR_10_2024 + 86399, null, "en-US")).toBe("From Mar 10, 2024");
  });
});
