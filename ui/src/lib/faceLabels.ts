// Face-box labelling of one image: the boxes as the viewer keeps them and the
// difference between the labels stored and the labels being edited, which
// "Save" turns into parallel add and remove calls.

import { mergeById, type FaceInfo } from "./media";

// Box id → person id; a box without a person is absent (saved) or null
// (pending, after "Remove label" or "No label").
export type SavedLabels = ReadonlyMap<number, number>;
export type PendingLabels = ReadonlyMap<number, number | null>;

// One entry per box id, a later entry replacing an earlier one in place.
export function reduceBoxes(faces: readonly FaceInfo[]): FaceInfo[] {
  return mergeById([], faces);
}

export function labelsOf(boxes: readonly FaceInfo[]): Map<number, number> {
  const labels = new Map<number, number>();
  for (const box of boxes) if (box.face_id > 0) labels.set(box.id, box.face_id);
  return labels;
}

export interface LabelChanges {
  additions: Array<{ box: number; person: number }>;
  removals: Array<{ box: number; person: number }>;
}

// For every box present in either map: a pending person that differs from the
// stored one is an addition (which replaces whatever label the box had); a
// pending "none" where a person was stored is a removal of that person.
export function labelChanges(saved: SavedLabels, pending: PendingLabels): LabelChanges {
  const changes: LabelChanges = { additions: [], removals: [] };
  const boxes = new Set<number>([...saved.keys(), ...pending.keys()]);
  for (const box of boxes) {
    const stored = saved.get(box) ?? null;
    const wanted = pending.get(box) ?? null;
    if (wanted === stored) continue;
    if (wanted !== null) changes.additions.push({ box, person: wanted });
    else if (stored !== null) changes.removals.push({ box, person: stored });
  }
  return changes;
}

export function hasChanges(changes: LabelChanges): boolean {
  return changes.additions.length > 0 || changes.removals.length > 0;
}

// The box's drawn place as percentages of the picture, coordinates clamped
// to the picture.
export function boxStyle(box: FaceInfo) {
  const clamp = (v: number) => Math.min(1, Math.max(0, Number.isFinite(v) ? v : 0));
  const x0 = clamp(box.x_start);
  const y0 = clamp(box.y_start);
  const x1 = clamp(box.x_end);
  const y1 = clamp(box.y_end);
  return {
    left: `${x0 * 100}%`,
    top: `${y0 * 100}%`,
    width: `${Math.max(0, (x1 - x0) * 100)}%`,
    height: `${Math.max(0, (y1 - y0) * 100)}%`,
  };
}
