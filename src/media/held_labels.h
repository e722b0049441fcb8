// People labels held while a changed picture waits for its faces.
//
// A label names a face box, and a box describes the picture it was found
// in. When a photo's or video's content changes in a folder that detects
// faces, its boxes go; yet the new picture often shows the same faces in the
// same places (a comment or date written into the file, a re-encode), and
// its labels, many of them set by hand, must not go for that. So the write
// that takes the boxes away first holds each label of the row, together
// with the place and vector of the box it was on. A held label is nobody's
// label: no listing, count, search or people pass reads the held tables, so
// the new picture is never shown under an old label as if it were
// confirmed. When post-processing stores the boxes of the new picture, its
// write puts each held label back onto the box found again in its place
// (embeddings/detail/faces.h decides which) and drops the rest.
//
// A held label stays held through further changes of its row until faces
// are looked for, and goes with its row or its person (the held tables
// cascade from both). Every function reads only the row's own labels and
// boxes, through the owner indexes.
//
// Thread-safety: every function runs on its caller's connection, inside the
// caller's write; any thread.
#pragma once

#include <cstdint>
#include <vector>

#include "core/db.h"
#include "media/face_boxes.h"

namespace quillory {

// Where a face box is: its frame (-1 for images and boxes of no known frame)
// and its corners, in the units the service gave them.
struct FacePlace {
  std::int64_t frame = -1;
  double x_start = 0, y_start = 0, x_end = 0, y_end = 0;
};

struct HeldLabel {
  std::int64_t id = 0;   // its held row
  std::int64_t box = 0;  // the box it was on, gone since
  FacePlace place;       // of that box
  std::vector<float> vector;
};

// Holds every label of `owner` that is on one of its boxes and names a
// person, beside those already held. Call before the boxes and labels go.
DbResult<void> hold_face_labels(const Connection& connection, const FaceBoxTables& tables,
                                std::int64_t owner);

// The labels held for `owner`, by their old box, then held row.
DbResult<std::vector<HeldLabel>> held_face_labels(const Connection& connection,
                                                  const FaceBoxTables& tables, std::int64_t owner);

// Puts held label `held` back, as it was, onto box `box` of its owner.
DbResult<void> put_back_held_label(const Connection& connection, const FaceBoxTables& tables,
                                   std::int64_t held, std::int64_t box);

// Drops every label held for `owner`.
DbResult<void> drop_held_labels(const Connection& connection, const FaceBoxTables& tables,
                                std::int64_t owner);

}  // namespace quillory
