// A migrated database with helpers to add people, face boxes and labels.
#pragma once

#include <array>
#include <cmath>

#include "embeddings/embeddings_fixture.h"

namespace quillory::testing {

// A 1152-float vector in the plane of the first two axes, at `angle` from
// the first: its cosine distance to axis(0) is about 1 - cos(angle).
inline std::vector<float> axis(float angle) {
  std::vector<float> v(1152, 0.0f);
  v[0] = std::cos(angle);
  v[1] = std::sin(angle);
  return v;
}

class FacesDbTest : public EmbeddingsDbTest {
 protected:
  std::int64_t add_person(std::int64_t folder_id, const std::string& name) {
    return insert_row("faces", {{"name", name}, {"folder_id", folder_id}});
  }

  // Box coordinates are bound as doubles: vec0's FLOAT columns refuse integers.
  // Each box's owner row is written beside it, as the store writes it.
  std::int64_t add_box(std::int64_t image_id, const std::vector<float>& vector,
                       std::array<double, 4> corners = {0.25, 0.5, 0.75, 1.0}) {
    const auto blob = vector_to_blob(vector);
    const std::int64_t box = insert_row("face_image_embeddings", {{"x_start", corners[0]},
                                                                  {"y_start", corners[1]},
                                                                  {"x_end", corners[2]},
                                                                  {"y_end", corners[3]},
                                                                  {"face_id", -1},
                                                                  {"image_id", image_id},
                                                                  {"vector", blob}});
    insert_row("face_image_boxes", {{"id", box}, {"image_id", image_id}});
    return box;
  }

  std::int64_t add_video_box(std::int64_t video_id, const std::vector<float>& vector) {
    const auto blob = vector_to_blob(vector);
    const std::int64_t box = insert_row("face_video_embeddings", {{"frame_idx", -1},
                                                                  {"x_start", 0.0},
                                                                  {"y_start", 0.0},
                                                                  {"x_end", 1.0},
                                                                  {"y_end", 1.0},
                                                                  {"face_id", -1},
                                                                  {"video_id", video_id},
                                                                  {"vector", blob}});
    insert_row("face_video_boxes", {{"id", box}, {"video_id", video_id}});
    return box;
  }

  // kind: "manual", "auto", "removed" (a removed manual label).
  void add_label(std::int64_t face_id, std::int64_t image_id, std::int64_t box_id,
                 const std::string& kind) {
    const std::string manual = kind == "auto" ? "0" : "1";
    const std::string removed = kind == "removed" ? "1" : "0";
    exec(
        "INSERT INTO face_images (face_id, image_id, embedding_id, added_manually, is_removed) "
        "VALUES (" +
        std::to_string(face_id) + ", " + std::to_string(image_id) + ", " + std::to_string(box_id) +
        ", " + manual + ", " + removed + ")");
  }

  // "face:box:manual:removed" of every image label, ordered by box then face.
  std::vector<std::string> labels() {
    return query_texts(
        db(),
        "SELECT face_id || ':' || embedding_id || ':' || added_manually || ':' || "
        "is_removed FROM face_images ORDER BY embedding_id, face_id, added_manually");
  }
};

}  // namespace quillory::testing
