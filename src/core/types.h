// The shared records of the back end and their JSON forms.
//
// Every record with a JSON form is written as one object whose members are its
// fields in declaration order under their own names; absent optionals are
// written as null (never left out), float32 values in their shortest form
// (0.1, 2.0) with NaN and infinities as null. No record is ever read back from
// JSON.
//
// Thread-safety: records are plain values owned by one task at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "core/json.h"

namespace quillory {

struct Image {
  std::int64_t id = 0;
  std::string path;
  std::string hash;
  std::int64_t folder_id = 0;
  bool is_optimized = false;
  bool is_indexed = false;
  bool face_processed = false;
  std::optional<float> distance;  // search results only
  std::optional<std::string> thumbnail_path;
  std::int64_t created_at = 0;
  std::int64_t modified_at = 0;
};

struct Video {
  std::int64_t id = 0;
  std::string path;
  std::string hash;
  std::int64_t folder_id = 0;
  bool is_indexed = false;
  std::optional<std::string> thumbnail_path;
  std::int64_t created_at = 0;
  std::int64_t modified_at = 0;
  std::int64_t duration = 0;
  bool face_processed = false;
};

struct Folder {
  std::int64_t id = 0;
  std::string path;
  std::string indexing_status;
  std::int64_t images_count = 0;
  std::int64_t videos_count = 0;
  std::int64_t indexed_count = 0;
  std::int64_t check_interval = 0;
  bool to_optimize = false;
  std::int64_t max_side_size = 0;
  bool detect_faces = false;
  bool non_repeating_groups = false;
};

struct Face {
  std::int64_t id = 0;
  std::string name;
  std::int64_t folder_id = 0;
  std::int64_t num_images = 0;
};

struct FaceInfo {
  std::int64_t id = 0;        // 0 for a box not yet stored
  std::int64_t face_id = -1;  // -1: not labelled
  std::int64_t image_id = 0;  // the video's id for a box from a video frame
  float x_start = 0;
  float y_start = 0;
  float x_end = 0;
  float y_end = 0;
  std::vector<float> embedding;
};

struct GroupKeyword {
  std::int64_t id = 0;
  std::int64_t group_id = 0;
  std::string keyword;
  std::vector<float> vector;
};

struct Group {
  std::int64_t id = 0;
  std::string name;
  std::int64_t folder_id = 0;
  std::int64_t image_count = 0;
  std::vector<GroupKeyword> keywords;
  std::optional<std::int64_t> start_timestamp;
  std::optional<std::int64_t> end_timestamp;
};

struct Collection {
  std::int64_t id = 0;
  std::string name;
  std::int64_t folder_id = 0;
  std::vector<Image> images;
  std::vector<Video> videos;
};

struct Reimagine {
  std::int64_t id = 0;
  std::int64_t image_id = 0;
  std::string prompt;
  std::string image_path;
};

struct ReimagineGroup {
  Image image;
  std::vector<Reimagine> reimagines;
};

// Records without a JSON form.
struct Embedding {
  std::int64_t id = 0;
  std::vector<float> vector;
};

struct Cluster {
  std::vector<float> centroid;
  std::vector<std::vector<float>> vectors;
  std::vector<std::int64_t> image_ids;  // in the order of `vectors`
};

// JSON writers (found by nlohmann through ADL: `Json j = image;` and lists of
// records convert as well).
void to_json(Json& json, const Image& value);
void to_json(Json& json, const Video& value);
void to_json(Json& json, const Folder& value);
void to_json(Json& json, const Face& value);
void to_json(Json& json, const FaceInfo& value);
void to_json(Json& json, const GroupKeyword& value);
void to_json(Json& json, const Group& value);
void to_json(Json& json, const Collection& value);
void to_json(Json& json, const Reimagine& value);
void to_json(Json& json, const ReimagineGroup& value);
// The Error object as a failed command delivers it: members in key order
// action, display_message, method_name.
void to_json(Json& json, const Error& value);

// A float32 as a JSON value: the number, or null for NaN and infinities.
Json float_json(float value);
// A vector of float32 as a JSON array, NaN and infinities as null.
Json floats_json(const std::vector<float>& values);

}  // namespace quillory
