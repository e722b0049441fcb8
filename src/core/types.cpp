/*
 * Turns the shared records into JSON values. Each to_json starts from a fresh object and copies
 * the fields across by hand; nested records go through their own overload when a Json is built
 * from them, so a Collection pulls in the Image and Video forms. Floats, float lists and optionals
 * pass through small helpers, which decide where null appears. The writers share no state, so they
 * can be called in any order.
 */
#include "core/types.h"

#include <cmath>

namespace quillory {
namespace {

// Serves the string and integer optionals. For optional<float> the plain overload below wins,
// since a non-template function is preferred over an equally good template.
template <class T>
Json optional_json(const std::optional<T>& value) {
  return value ? Json(*value) : Json(nullptr);
}

// An absent value and a present NaN both end as null, so a reader of the JSON cannot tell them
// apart; 0.25 stays a number.
Json optional_json(const std::optional<float>& value) {
  return value ? float_json(*value) : Json(nullptr);
}

}  // namespace

Json float_json(float value) { return std::isfinite(value) ? Json(value) : Json(nullptr); }

Json floats_json(const std::vector<float>& values) {
  Json array = Json::array();
  // Json has no reserve of its own, so the underlying array is reached by reference. get_ref
  // throws on a type mismatch, so the value must already be an array here. It also makes an empty
  // vector come out as [] and not null.
  array.get_ref<Json::array_t&>().reserve(values.size());
  for (float v : values) array.push_back(float_json(v));
  return array;
}

void to_json(Json& json, const Image& v) {
  // Drops whatever the target held, so a reused Json keeps no members of an earlier value.
  json = Json::object();
  json["id"] = v.id;
  json["path"] = v.path;
  json["hash"] = v.hash;
  json["folder_id"] = v.folder_id;
  json["is_optimized"] = v.is_optimized;
  json["is_indexed"] = v.is_indexed;
  json["face_processed"] = v.face_processed;
  json["distance"] = optional_json(v.distance);
  json["thumbnail_path"] = optional_json(v.thumbnail_path);
  json["created_at"] = v.created_at;
  json["modified_at"] = v.modified_at;
}

void to_json(Json& json, const Video& v) {
  json = Json::object();
  json["id"] = v.id;
  json["path"] = v.path;
  json["hash"] = v.hash;
  json["folder_id"] = v.folder_id;
  json["is_indexed"] = v.is_indexed;
  json["thumbnail_path"] = optional_json(v.thumbnail_path);
  json["created_at"] = v.created_at;
  json["modified_at"] = v.modified_at;
  json["duration"] = v.duration;
  json["face_processed"] = v.face_processed;
}

void to_json(Json& json, const Folder& v) {
  json = Json::object();
  json["id"] = v.id;
  json["path"] = v.path;
  json["indexing_status"] = v.indexing_status;
  json["images_count"] = v.images_count;
  json["videos_count"] = v.videos_count;
  json["indexed_count"] = v.indexed_count;
  json["check_interval"] = v.check_interval;
  json["to_optimize"] = v.to_optimize;
  json["max_side_size"] = v.max_side_size;
  json["detect_faces"] = v.detect_faces;
  json["non_repeating_groups"] = v.non_repeating_groups;
}

void to_json(Json& json, const Face& v) {
  json = Json::object();
  json["id"] = v.id;
  json["name"] = v.name;
  json["folder_id"] = v.folder_id;
  json["num_images"] = v.num_images;
}

void to_json(Json& json, const FaceInfo& v) {
  json = Json::object();
  json["id"] = v.id;
  json["face_id"] = v.face_id;
  json["image_id"] = v.image_id;
  // The box edges go through float_json one by one; assigning the floats directly would skip the
  // check for NaN and infinities.
  json["x_start"] = float_json(v.x_start);
  json["y_start"] = float_json(v.y_start);
  json["x_end"] = float_json(v.x_end);
  json["y_end"] = float_json(v.y_end);
  json["embedding"] = floats_json(v.embedding);
}

void to_json(Json& json, const GroupKeyword& v) {
  json = Json::object();
  json["id"] = v.id;
  json["group_id"] = v.group_id;
  json["keyword"] = v.keyword;
  json["vector"] = floats_json(v.vector);
}

void to_json(Json& json, const Group& v) {
  json = Json::object();
  json["id"] = v.id;
  json["name"] = v.name;
  json["folder_id"] = v.folder_id;
  json["image_count"] = v.image_count;
  // Set before the loop so that a group without keywords still has the member, as []. Each keyword
  // then brings its whole vector along.
  json["keywords"] = Json::array();
  for (const auto& keyword : v.keywords) json["keywords"].push_back(Json(keyword));
  json["start_timestamp"] = optional_json(v.start_timestamp);
  json["end_timestamp"] = optional_json(v.end_timestamp);
}

void to_json(Json& json, const Collection& v) {
  json = Json::object();
  json["id"] = v.id;
  json["name"] = v.name;
  json["folder_id"] = v.folder_id;
  // Both lists are created up front for the same reason: a collection with images but no videos
  // gets "videos": [].
  json["images"] = Json::array();
  for (const auto& image : v.images) json["images"].push_back(Json(image));
  json["videos"] = Json::array();
  for (const auto& video : v.videos) json["videos"].push_back(Json(video));
}

void to_json(Json& json, const Reimagine& v) {
  json = Json::object();
  json["id"] = v.id;
  json["image_id"] = v.image_id;
  json["prompt"] = v.prompt;
  json["image_path"] = v.image_path;
}

void to_json(Json& json, const ReimagineGroup& v) {
  json = Json::object();
  // Uses the full Image form, so its optional fields appear here too, as null when absent.
  json["image"] = Json(v.image);
  json["reimagines"] = Json::array();
  for (const auto& reimagine : v.reimagines) json["reimagines"].push_back(Json(reimagine));
}

void to_json(Json& json, const Error& v) {
  json = Json::object();
  json["action"] = v.action;
  json["display_message"] = v.display_message;
  json["method_name"] = v.method_name;
}

}  // namespace quillory
