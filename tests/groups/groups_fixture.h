// A migrated database with helpers to put groups, memberships and keywords
// into it, and vectors with exactly known scores.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "embeddings/embeddings_fixture.h"

namespace quillory::testing {

// A 1152-float vector whose leading elements are `head`, the rest zero.
inline std::vector<float> leading(std::initializer_list<float> head) {
  std::vector<float> v(1152, 0.0f);
  std::copy(head.begin(), head.end(), v.begin());
  return v;
}

class GroupsDbTest : public EmbeddingsDbTest {
 protected:
  std::int64_t add_group(std::int64_t folder_id, const std::string& name,
                         std::optional<std::int64_t> start = std::nullopt,
                         std::optional<std::int64_t> end = std::nullopt) {
    return insert_row("groups", {{"name", name},
                                 {"folder_id", folder_id},
                                 {"start_timestamp", start},
                                 {"end_timestamp", end}});
  }

  // kind: "manual", "auto" or "removed" (a removal marker of an automatic row).
  void add_member(std::int64_t group_id, std::int64_t image_id, const std::string& kind) {
    exec("INSERT INTO group_images (group_id, image_id, added_manually, is_removed) VALUES (" +
         std::to_string(group_id) + ", " + std::to_string(image_id) + ", " +
         (kind == "manual" ? "1" : "0") + ", " + (kind == "removed" ? "1" : "0") + ")");
  }

  std::int64_t add_keyword(std::int64_t group_id, const std::vector<float>& vector,
                           const std::string& text = "k") {
    return insert_keyword_blob(group_id, vector_to_blob(vector), text);
  }

  std::int64_t insert_keyword_blob(std::int64_t group_id, const std::vector<std::byte>& blob,
                                   const std::string& text = "k") {
    return insert_row("group_keywords",
                      {{"group_id", group_id}, {"keyword", text}, {"vector", blob}});
  }

  // An image of the folder with a vector and a modification time.
  std::int64_t add_vector_image(std::int64_t folder_id, const std::vector<float>& vector,
                                std::int64_t modified_at = 200) {
    const Image image = add_image(folder_id, "/library/" + std::to_string(next_file_++) + ".jpg");
    exec("UPDATE images SET image_modified_at = " + std::to_string(modified_at) +
         " WHERE id = " + std::to_string(image.id));
    store_image_vector(image.id, vector);
    return image.id;
  }

  // "group:image:manual:removed" of every membership row, in a fixed order.
  std::vector<std::string> rows() {
    return query_texts(db(),
                       "SELECT group_id || ':' || image_id || ':' || added_manually || ':' || "
                       "is_removed FROM group_images ORDER BY group_id, image_id, added_manually, "
                       "is_removed");
  }

  // The automatic members of a group, by image id.
  std::vector<std::string> automatic(std::int64_t group_id) {
    return query_texts(
        db(),
        "SELECT CAST(image_id AS TEXT) FROM group_images WHERE added_manually = 0 AND "
        "is_removed = 0 AND group_id = " +
            std::to_string(group_id) + " ORDER BY image_id");
  }

  static std::string row(std::int64_t group, std::int64_t image, const char* manual_removed) {
    return std::to_string(group) + ":" + std::to_string(image) + ":" + manual_removed;
  }

 private:
  int next_file_ = 0;
};

}  // namespace quillory::testing
