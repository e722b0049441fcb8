import { describe, expect, it } from "vitest";
import { boxStyle, labelChanges, labelsOf, reduceBoxes } from "./faceLabels";

const box = (id: number, face_id: number, coords = [0.1, 0.2, 0.5, 0.6]) => ({
  id,
  face_id,
  image_id: 9,
  x_start: coords[0],
  y_start: coords[1],
  x_end: coords[2],
  y_end: coords[3],
});

describe("labelChanges", () => {
  it.each<[string, Array<[number, number]>, Array<[number, number | null]>, object]>([
    ["nothing edited", [[1, 3]], [[1, 3]], { additions: [], removals: [] }],
    ["an unknown box given a person", [], [[1, 4]], { additions: [{ box: 1, person: 4 }], removals: [] }],
    ["a label removed", [[1, 3]], [[1, null]], { additions: [], removals: [{ box: 1, person: 3 }] }],
    ["a person changed: only the addition", [[1, 3]], [[1, 5]], { additions: [{ box: 1, person: 5 }], removals: [] }],
    ["an unknown box left unknown", [], [[1, null]], { additions: [], removals: [] }],
    [
      "several boxes at once",
      [[1, 3], [2, 4]],
      [[1, null], [2, 4], [3, 7]],
      { additions: [{ box: 3, person: 7 }], removals: [{ box: 1, person: 3 }] },
    ],
  ])("%s", (_name, saved, pending, expected) => {
    expect(labelChanges(new Map(saved), new Map(pending))).toEqual(expected);
  });
});

describe("face boxes", () => {
  it("keeps one entry per box, the later label winning, and maps only real people", () => {
    const boxes = reduceBoxes([box(1, -1), box(2, 3), box(1, 8)]);
    expect(boxes.map((b) => [b.id, b.face_id])).toEqual([
      [1, 8],
      [2, 3],
    ]);
    expect([...labelsOf([box(1, -1), box(2, 3), box(4, 0)])]).toEqual([[2, 3]]);
  });

  it("clamps coordinates to the picture", () => {
    expect(boxStyle(box(1, -1, [-0.5, 0.25, 1.5, 0.2]))).toEqual({
      left: "0%",
      top: "25%",
      width: "100%",
      height: "0%",
    });
  });
});
