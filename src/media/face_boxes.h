// Who owns each face box.
//
// Face boxes live in vector tables, which find a row by its id alone: asking
// one for the boxes of an image or video reads the owner of every box in the
// library. Each box's owner is therefore also kept in a plain table indexed
// by owner. Every insert and removal of a box writes both, in the same
// transaction; an owner's boxes are found in the owner table, and the vector
// table is then touched by box id only.
//
// Thread-safety: every function runs on its caller's connection (inside the
// caller's write where it writes); any thread.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "core/db.h"

namespace quillory {

struct FaceBoxTables {
  std::string_view boxes;   // "face_image_embeddings": the vector table
  std::string_view owners;  // "face_image_boxes": box id -> owner, indexed by owner
  std::string_view owner;   // "image_id": the owner column in both
  std::string_view labels;  // "face_images": the people labels on the boxes
  std::string_view held;    // "held_face_images": labels held (media/held_labels.h)
  std::string_view frame;   // the boxes' frame column, or "-1" where they have none
};

inline constexpr FaceBoxTables kImageFaceBoxes{
    "face_image_embeddings", "face_image_boxes", "image_id",
    "face_images",           "held_face_images", "-1"};
inline constexpr FaceBoxTables kVideoFaceBoxes{
    "face_video_embeddings", "face_video_boxes", "video_id",
    "face_videos",           "held_face_videos", "frame_idx"};

// Records box `box`, just inserted into tables.boxes, as `owner`'s.
DbResult<void> record_face_box(const Connection& connection, const FaceBoxTables& tables,
                               std::int64_t box, std::int64_t owner);

// The ids of the boxes of `owner`, ascending.
DbResult<std::vector<std::int64_t>> face_boxes_of(const Connection& connection,
                                                  const FaceBoxTables& tables, std::int64_t owner);

// The ids of the boxes of every owner that `owner_query` (one parameter,
// `value`; it selects owner ids) names, ascending.
DbResult<std::vector<std::int64_t>> face_boxes_of_owners(const Connection& connection,
                                                         const FaceBoxTables& tables,
                                                         std::string_view owner_query,
                                                         std::int64_t value);

// Removes these boxes from both tables.
DbResult<void> remove_face_boxes(const Connection& connection, const FaceBoxTables& tables,
                                 std::span<const std::int64_t> boxes);

// Removes every box of `owner` from both tables.
DbResult<void> remove_face_boxes_of(const Connection& connection, const FaceBoxTables& tables,
                                    std::int64_t owner);

}  // namespace quillory
