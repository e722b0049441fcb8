// The three reads of the groups pages. Nothing here writes. An image waiting
// for its file (vanished_at set) is in no list or count; its membership stays
// and shows again when the image is claimed back.
//
// Rows are checked column by column before they become records: a value of
// the wrong kind (a NULL folder id, a NULL file date) fails the whole call
// instead of turning into a zero the page would show as real.
#include <sqlite3.h>

#include <initializer_list>
#include <string>

#include "core/db.h"
#include "groups/groups.h"
#include "images/lookups.h"
#include "images/thumbnails.h"

namespace quillory {
namespace {

// Passed to failure() as the method, so an error raised in a helper names the public read it came
// from; read_groups and read_keywords both report as list_groups.
constexpr std::string_view kListGroups = "list_groups";
constexpr std::string_view kGroupImages = "get_group_images";
constexpr std::string_view kUngroupedCount = "get_ungrouped_image_count";

// Each column of the current row, from 0, has one of the storage classes
// given for it (SQLITE_INTEGER, SQLITE_TEXT, ...; a class or'ed with a bit
// shifted by 8 accepts NULL as well).
constexpr int kOrNull = 1 << 8;
// Call this after a step that gave a row and before any column is read, because SQLite leaves the
// reported type undefined once a read has converted the value. Columns past the end of the list go
// unchecked, so the list has to be as long as the SELECT.
bool row_has(const Statement& row, std::initializer_list<int> kinds) {
  int column = 0;
  for (const int kind : kinds) {
    const int found = sqlite3_column_type(row.get(), column++);
    // The mask strips the NULL flag: SQLITE_INTEGER | kOrNull is 1 + 256 = 257, and 257 & 0xff is
    // 1 again. SQLite's storage classes run from 1 to 5, so the flag at bit 8 cannot collide with
    // one.
    if (found == (kind & 0xff)) continue;
    if ((kind & kOrNull) != 0 && found == SQLITE_NULL) continue;
    return false;
  }
  return true;
}

// Takes database errors as well as the SQLITE_MISMATCH causes the row loops build themselves, so
// both reach the caller in the same shape and with the same suggested action.
Error failure(const DbFailure& cause, std::string_view method, const ContextMap& context,
              std::string_view technical, std::string_view display) {
  return to_app_error(cause, method, context, technical, display, kActionRetryOrRestart);
}

// SQLite reads a NULL integer as 0, which is also a valid timestamp; testing for NULL first keeps
// "no date bound" apart from a bound of 0.
std::optional<std::int64_t> nullable_int(const Statement& row, int column) {
  if (row.column_is_null(column)) return std::nullopt;
  return row.column_int64(column);
}

// Fills everything but the keywords, which list_groups adds afterwards. A folder without groups
// gives an empty vector, not an error.
Result<std::vector<Group>> read_groups(const Connection& connection, std::int64_t folder_id,
                                       const ContextMap& context) {
  // The count is a subquery rather than a join, so a group without members still yields its row,
  // with 0. Of five rows in a group, one a removal marker and one pointing to a vanished image, it
  // counts three. The column order here is the order of the kinds and of the reads below.
  auto query = Statement::prepare(
      connection,
      "SELECT g.id, g.name, g.folder_id, g.start_timestamp, g.end_timestamp,\n"
      "(SELECT COUNT(*) FROM group_images gi WHERE gi.group_id = g.id AND gi.is_removed = 0 "
      "AND NOT EXISTS (SELECT 1 FROM images i WHERE i.id = gi.image_id AND "
      "i.vanished_at IS NOT NULL)) as image_count\n"
      "FROM groups g\n"
      "WHERE g.folder_id = ?\n"
      "ORDER BY g.updated_at DESC, g.id DESC");
  if (!query) {
    return std::unexpected(failure(query.error(), kListGroups, context,
                                   "Failed to prepare groups query",
                                   "Unable to retrieve your groups"));
  }
  if (auto bound = bind_values(*query, {folder_id}); !bound) {
    return std::unexpected(failure(bound.error(), kListGroups, context,
                                   "Failed to execute groups query",
                                   "Unable to retrieve your groups"));
  }
  std::vector<Group> groups;
  while (true) {
    auto row = query->step();
    // A step holding false is the normal end of the rows. This has to be tested before row_has,
    // since there is no current row left to check by then.
    if (row && !*row) break;
    if (!row ||
        !row_has(*query, {SQLITE_INTEGER, SQLITE_TEXT, SQLITE_INTEGER, SQLITE_INTEGER | kOrNull,
                          SQLITE_INTEGER | kOrNull, SQLITE_INTEGER})) {
      // A held value here means the step worked and the type check refused the row, so a cause is
      // made up for it; row.error() may be read only when the step itself failed.
      const DbFailure cause =
          row ? DbFailure{SQLITE_MISMATCH, "unexpected column type"} : row.error();
      return std::unexpected(failure(cause, kListGroups, context, "Failed to read group data",
                                     "Unable to process group information"));
    }
    Group group;
    group.id = query->column_int64(0);
    group.name = query->column_text(1).value_or("");
    group.folder_id = query->column_int64(2);
    group.start_timestamp = nullable_int(*query, 3);
    group.end_timestamp = nullable_int(*query, 4);
    group.image_count = query->column_int64(5);
    groups.push_back(std::move(group));
  }
  return groups;
}

// The context comes by value: the group id added below stays in this copy, and the caller's
// context remains usable for the next group.
Result<std::vector<GroupKeyword>> read_keywords(const Connection& connection, std::int64_t group_id,
                                                ContextMap context) {
  context["group_id"] = std::to_string(group_id);
  auto query = Statement::prepare(connection,
                                  "SELECT id, group_id, keyword, vector\n"
                                  "FROM group_keywords\n"
                                  "WHERE group_id = ?\n"
                                  "ORDER BY created_at DESC, id DESC");
  if (!query) {
    return std::unexpected(failure(query.error(), kListGroups, context,
                                   "Failed to prepare group keywords query",
                                   "Unable to retrieve keywords for group"));
  }
  if (auto bound = bind_values(*query, {group_id}); !bound) {
    return std::unexpected(failure(bound.error(), kListGroups, context,
                                   "Failed to execute group keywords query",
                                   "Unable to retrieve keywords for group"));
  }
  std::vector<GroupKeyword> keywords;
  while (true) {
    auto row = query->step();
    if (row && !*row) break;
    // The vector has no kOrNull, so a single keyword stored with a NULL vector fails the whole of
    // list_groups.
    if (!row || !row_has(*query, {SQLITE_INTEGER, SQLITE_INTEGER, SQLITE_TEXT, SQLITE_BLOB})) {
      const DbFailure cause =
          row ? DbFailure{SQLITE_MISMATCH, "unexpected column type"} : row.error();
      return std::unexpected(failure(cause, kListGroups, context, "Failed to read keyword data",
                                     "Unable to process keyword information"));
    }
    GroupKeyword keyword;
    keyword.id = query->column_int64(0);
    keyword.group_id = query->column_int64(1);
    keyword.keyword = query->column_text(2).value_or("");
    keyword.vector = blob_to_vector(query->column_blob(3));
    keywords.push_back(std::move(keyword));
  }
  return keywords;
}

// An image in no group: probed per image through the group rows' image
// index, so a page of the folder reads only its own rows (an IN over every
// group row would read them all, and one NULL image id would empty it).
constexpr std::string_view kNotGrouped =
    "NOT EXISTS (SELECT 1 FROM group_images gi WHERE gi.image_id = i.id AND gi.is_removed = 0)";

// The column order must agree with the kinds in image_of_row and with what image_from_row reads,
// so change them together. The closing newline separates the list from the FROM that callers
// append.
constexpr std::string_view kImageColumns =
    "SELECT i.id, i.path, i.hash, i.folder_id, i.is_optimized, i.image_created_at, "
    "i.image_modified_at, i.face_processed\n";

// An empty result means a column of the wrong kind; the caller turns that into an error instead of
// skipping the row. The thumbnail path is not selected but worked out from the finished record.
std::optional<Image> image_of_row(const Statement& row) {
  if (!row_has(row, {SQLITE_INTEGER, SQLITE_TEXT, SQLITE_TEXT, SQLITE_INTEGER, SQLITE_INTEGER,
                     SQLITE_INTEGER, SQLITE_INTEGER, SQLITE_INTEGER})) {
    return std::nullopt;
  }
  Image image = image_from_row(row);
  image.thumbnail_path = get_image_thumbnail_path(image);
  return image;
}

}  // namespace

// Runs one query for the groups and then one per group, so 20 groups cost 21 queries, all on the
// same connection. The result is all or nothing: if one group's keywords fail, no groups are
// returned.
Result<std::vector<Group>> list_groups(std::int64_t folder_id) {
  const ContextMap context{{"folder_id", std::to_string(folder_id)}};
  return with_connection([&](const Connection& connection) -> Result<std::vector<Group>> {
    auto groups = read_groups(connection, folder_id, context);
    if (!groups) return groups;
    for (Group& group : *groups) {
      auto keywords = read_keywords(connection, group.id, context);
      if (!keywords) return std::unexpected(keywords.error());
      group.keywords = std::move(*keywords);
    }
    return groups;
  });
}

// For a real group the folder id does not filter anything and only appears in the error context;
// it selects rows only when the ungrouped images are asked for.
Result<std::vector<Image>> get_group_images(std::int64_t group_id, std::int64_t folder_id,
                                            std::int64_t limit, std::int64_t offset) {
  const ContextMap context{{"group_id", std::to_string(group_id)},
                           {"folder_id", std::to_string(folder_id)},
                           {"limit", std::to_string(limit)},
                           {"offset", std::to_string(offset)}};
  const bool ungrouped = group_id == kUngroupedGroupId;
  // Both variants take three placeholders in the same order, so one bind call serves them.
  // kNotGrouped refers to the images table as i, an alias the first variant has to keep. In a
  // group, manual members (1) sort ahead of automatic ones (0).
  const std::string sql =
      std::string(kImageColumns) +
      (ungrouped ? "FROM images i\nWHERE i.folder_id = ? AND i.vanished_at IS NULL\nAND " +
                       std::string(kNotGrouped) +
                       "\nORDER BY i.image_modified_at DESC, i.id DESC\nLIMIT ? OFFSET ?"
                 : "FROM images i\n"
                   "JOIN group_images gi ON i.id = gi.image_id\n"
                   "WHERE gi.group_id = ? AND gi.is_removed = 0 AND i.vanished_at IS NULL\n"
                   "ORDER BY gi.added_manually DESC, gi.id ASC\n"
                   "LIMIT ? OFFSET ?");
  const std::string_view display =
      ungrouped ? "Unable to retrieve ungrouped images" : "Unable to retrieve images for group";
  return with_connection([&](const Connection& connection) -> Result<std::vector<Image>> {
    auto query = Statement::prepare(connection, sql);
    if (!query) {
      return std::unexpected(failure(query.error(), kGroupImages, context,
                                     ungrouped ? "Failed to prepare ungrouped images query"
                                               : "Failed to prepare group images query",
                                     display));
    }
    // The first placeholder is the folder or the group, matching the variant chosen above. With
    // limit 50 and offset 100 the page holds rows 101 to 150.
    if (auto bound = bind_values(*query, {ungrouped ? folder_id : group_id, limit, offset});
        !bound) {
      return std::unexpected(failure(bound.error(), kGroupImages, context,
                                     ungrouped ? "Failed to execute ungrouped images query"
                                               : "Failed to execute group images query",
                                     display));
    }
    std::vector<Image> images;
    while (true) {
      auto row = query->step();
      if (row && !*row) break;
      // Empty after a failed step as well as after a refused row; the cause below tells the two
      // apart by looking at row again.
      std::optional<Image> image = row ? image_of_row(*query) : std::nullopt;
      if (!image) {
        const DbFailure cause =
            row ? DbFailure{SQLITE_MISMATCH, "unexpected column type"} : row.error();
        return std::unexpected(failure(cause, kGroupImages, context, "Failed to read image data",
                                       "Unable to process image information"));
      }
      images.push_back(std::move(*image));
    }
    // An offset past the last row ends the loop at once and gives an empty page, which is not an
    // error.
    return images;
  });
}

// Uses the same conditions as the ungrouped variant of get_group_images, so the total fits its
// pages; a condition changed in one must change in the other.
Result<std::int64_t> get_ungrouped_image_count(std::int64_t folder_id) {
  const ContextMap context{{"folder_id", std::to_string(folder_id)}};
  return with_connection([&](const Connection& connection) -> Result<std::int64_t> {
    const std::string sql =
        "SELECT COUNT(*) FROM images i\nWHERE i.folder_id = ? AND i.vanished_at IS NULL\nAND " +
        std::string(kNotGrouped);
    auto count = query_int64(connection, sql, {folder_id});
    if (!count) {
      return std::unexpected(failure(count.error(), kUngroupedCount, context,
                                     "Failed to count ungrouped images",
                                     "Could not count ungrouped images"));
    }
    return *count;
  });
}

}  // namespace quillory
