// Pages of a member list (favourites, a person's images) in the catalogue's
// date order: newest first, equal dates by id, each catalogued row once, rows
// without a member and rows waiting for their file (vanished_at set) left
// out; a waiting row keeps its membership and shows again when it is claimed.
//
// Two ways reach the same page at different costs. Gathering reads every
// member's row and sorts them: it costs the member count. Walking the kind's
// catalogue-wide date index (ids only) and probing each id's membership stops
// once the page is complete: it costs about (offset + limit) x rows / members
// index entries, then reads the page's rows alone. plan_member_page counts
// members only up to where the two costs meet, sqrt((offset + limit) x rows),
// so the choice costs no more than the cheaper way. A walk that finds its page
// incomplete after a few times that many entries (members bunched among old
// rows) gives way to gathering, so no page costs much more than before.
//
// Thread-safety: stateless; the caller's connection, on the caller's thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/db.h"

namespace quillory {

struct MemberListing {
  std::string_view columns;        // the record columns, unqualified
  std::string_view table;          // "images"
  std::string_view date_index;     // over (date DESC, id) of the table's visible rows
  std::string_view order;          // "image_modified_at DESC, id": the index's order
  std::string_view member_table;   // "face_images": may name a row more than once
  std::string_view member_id;      // its column naming the row: "image_id"
  std::string_view member_filter;  // "" or a condition on member_table: "face_id = ?"
};

// The images (eight record columns, as the image readers take them) and the
// videos a member table names, by their own date indexes.
constexpr MemberListing image_members(std::string_view member_table, std::string_view member_id,
                                      std::string_view member_filter = "") {
  return {
      "id, path, hash, folder_id, is_optimized, image_created_at, image_modified_at, "
      "face_processed",
      "images",
      "image_date_idx",
      "image_modified_at DESC, id",
      member_table,
      member_id,
      member_filter};
}
constexpr MemberListing video_members(std::string_view member_table, std::string_view member_id) {
  return {
      "id, path, hash, folder_id, video_created_at, video_modified_at, duration, "
      "face_processed",
      "videos",
      "video_date_idx",
      "video_modified_at DESC, id",
      member_table,
      member_id,
      ""};
}

// The statement that answers the page, and its values.
struct MemberPageQuery {
  std::string sql;
  std::vector<SqlValue> values;
};

// Walks or counts on `connection` as described above and answers the
// statement that reads the page's rows; a walk or count that fails answers
// the gathering statement, whose own run then reports the failure.
// `filter_values` bind the member filter.
MemberPageQuery plan_member_page(const Connection& connection, const MemberListing& listing,
                                 const std::vector<SqlValue>& filter_values, std::int64_t offset,
                                 std::int64_t limit);

}  // namespace quillory
