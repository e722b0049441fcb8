// People of a folder and the labels that attach face boxes to them.
//
// A person is a row of `faces`; a label is a row of `face_images`
// (manual: added_manually 1; automatic: added_manually 0, written only by the
// extension passes; removed: is_removed 1, a marker that keeps the passes
// from giving the box back to that person). Listings and counts read only the
// labels that are not removed.
//
// add_image_to_face and delete_face_image_embedding each run as one
// transaction, so a failure leaves the labels as they were; add_image_to_face
// refuses a box that is not a box of the given image.
//
// Thread-safety: any thread; each call owns its connection.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/types.h"

namespace quillory {

Status create_face(std::int64_t folder_id, const std::string& name);
// Newest first, each with the number of distinct images it labels.
Result<std::vector<Face>> list_faces(std::int64_t folder_id);
// One page of the person's images, most recently modified first.
Result<std::vector<Image>> list_face_images(std::int64_t face_id, std::int64_t limit,
                                            std::int64_t offset);
Result<Face> get_face_by_id(std::int32_t id);

// The image's boxes with their labels that are not removed (face_id -1 for
// an unlabelled box); embedding is always empty.
Result<std::vector<FaceInfo>> get_image_faces(std::int64_t image_id);
Status add_image_to_face(std::int64_t face_id, std::int64_t image_id, std::int64_t embedding_id);
Status delete_image_from_face(std::int64_t face_id, std::int64_t image_id,
                              std::int64_t embedding_id);
Status delete_face_image_embedding(std::int64_t embedding_id);

}  // namespace quillory
