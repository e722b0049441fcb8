import { describe, expect, it } from "vitest";
import { dayToUtcSeconds, durationText } from "./dates";

describe("durationText", () => {
  it.each<[unknown, string]>([
    [0, "0:00"],
    [-3, "0:00"],
    [undefined, "0:00"],
    [null, "0:00"],
    [Number.NaN, "0:00"],
    [Number.POSITIVE_INFINITY, "0:00"],
    [5, "0:05"],
    [65, "1:05"],
    [59.6, "1:00"],
    [600, "10:00"],
    [3600, "1:00:00"],
    [3725, "1:02:05"],
    [36000, "10:00:00"],
  ])("%s seconds read %s", (duration, text) => {
    expect(durationText(duration)).toBe(text);
  });
});

describe("dayToUtcSeconds", () => {
  it.each<[string, number | null]>([
    ["2024-03-01", Date.UTC(2024, 2, 1) / 1000],
    ["2024-03-31", Date.UTC(2024, 2, 31) / 1000],
    ["1970-01-01", 0],
    ["1969-12-31", -86400],
    ["", null],
    ["31/03/2024", null],
  ])("%s", (day, seconds) => {
    expect(dayToUtcSeconds(day)).toBe(seconds);
  });

  it("makes the end day's own afternoon fall outside the range", () => {
    const end = dayToUtcSeconds("2024-03-31")!;
    const modified = Date.UTC(2024, 2, 31, 10) / 1000;
    expect(modified > end).toBe(true);
  });
});
