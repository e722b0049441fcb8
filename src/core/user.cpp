/*
 * Counts the indexed images and videos through one database connection. get_user_info opens it,
 * runs read_count once per table and closes it explicitly before handing back the pair. The first
 * failure ends the command and is returned as an application error, so a caller gets both counts
 * or none.
 */
#include "core/user.h"

#include "core/db.h"

namespace quillory {
namespace {

// The query and its error texts travel together. These are views, so the texts must outlive the
// read_count call; the literals passed below do.
struct CountTexts {
  std::string_view sql;
  std::string_view prepare_message;
  std::string_view read_message;
  std::string_view display_message;
};

Error count_error(const DbFailure& failure, std::string_view dev, std::string_view display) {
  return to_app_error(failure, "get_user_info", {}, dev, display,
                      kActionRetryOrRestart);
}

Result<std::int64_t> read_count(const Connection& connection, const CountTexts& texts) {
  auto statement = Statement::prepare(connection, texts.sql);
  if (!statement) {
    return std::unexpected(
        count_error(statement.error(), texts.prepare_message, texts.display_message));
  }
  // Two layers to check: the outer result tells whether the step failed, the inner bool whether it
  // produced a row. Reading the column is valid only after both.
  auto row = statement->step();
  if (!row)
    return std::unexpected(count_error(row.error(), texts.read_message, texts.display_message));
  if (!*row) {
    // A bare count(*) yields one row even for an empty table (with 0 in it), so no row is reported
    // as a failure, not as zero.
    return std::unexpected(
        count_error(DbFailure{0, "no row"}, texts.read_message, texts.display_message));
  }
  return statement->column_int64(0);
}

}  // namespace

void to_json(Json& json, const UserInfo& value) {
  json = Json::object();
  json["images_indexed"] = value.images_indexed;
  json["videos_indexed"] = value.videos_indexed;
}

Result<UserInfo> get_user_info() {
  auto connection = initialize_database();
  if (!connection) return std::unexpected(connection.error());
  auto images = read_count(*connection, {"SELECT count(*) FROM image_embeddings",
                                         "Failed to prepare SQL statement to get image count",
                                         "Failed to get image count", "Could not get image count"});
  if (!images) return std::unexpected(images.error());
  // One row per video with frame vectors, kept in step with them: counting
  // it reads no vector chunk.
  auto videos = read_count(*connection, {"SELECT count(*) FROM indexed_videos",
                                         "Failed to prepare SQL statement to get video count",
                                         "Failed to get video count", "Could not get video count"});
  if (!videos) return std::unexpected(videos.error());
  // The connection is given up here and must not be used afterwards. A failed close fails the
  // command even though both counts were read.
  if (auto closed = close_database(std::move(*connection)); !closed) {
    return std::unexpected(closed.error());
  }
  // Positional: both fields are 64-bit integers, so a swapped order would still compile.
  return UserInfo{*images, *videos};
}

}  // namespace quillory
