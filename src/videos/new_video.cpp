// process_new_video_file: a video file that has appeared in a folder.
#include "core/db.h"
#include "core/file_gone.h"
#include "core/log.h"
#include "media/catalogue.h"
#include "media/folder_counts.h"
#include "videos/detail/file_facts.h"
#include "videos/detail/handler_steps.h"
#include "videos/indexing.h"
#include "videos/lookups.h"

namespace quillory {
namespace {

// Names this operation in every error made here, whichever step failed.
constexpr std::string_view kMethod = "process_new_video";
constexpr std::string_view kPermissionsAction = "Please check file permissions and try again";
constexpr std::string_view kContinueAction =
    "This might affect file organization, but indexing will continue";
constexpr std::string_view kClockAction = "Your system clock may need to be adjusted";

struct Dates {
  std::int64_t created = 0;
  std::int64_t modified = 0;
};

// Gives both dates as non-negative seconds since 1970, or an Error. A file modified at 1700000000
// with no birth time gets that value for both; a date of -1 is refused, while 0 is accepted.
Result<Dates> file_dates(std::string_view path, const ContextMap& context) {
  // Shared by the failures that have no system error behind them; a failed read takes
  // file_read_error instead, which is also given the path and the system's text.
  auto fail = [&](std::string_view failure, std::string_view message, std::string_view display,
                  std::string_view action) {
    return std::unexpected(to_app_error(failure, kMethod, context, message, display, action));
  };
  auto dates = read_file_dates(std::filesystem::path(std::string(path)));
  if (!dates)
    return std::unexpected(file_read_error(path, dates.error(), kMethod, context,
                                           "Failed to get metadata for file: " + std::string(path),
                                           "Could not read file information", kPermissionsAction));
  // Checked before the creation date is worked out, because that falls back on this value.
  if (!dates->modified)
    return fail("modification time not reported", "Failed to get modification time",
                "Could not determine when the file was last modified", kContinueAction);
  // File systems without a birth time: the modification time stands in.
  const std::int64_t created = dates->created.value_or(*dates->modified);
  if (created < 0)
    return fail("time is before 1970", "Failed to calculate creation timestamp",
                "Invalid file creation date", kClockAction);
  if (*dates->modified < 0)
    return fail("time is before 1970", "Failed to calculate modification timestamp",
                "Invalid file modification date", kClockAction);
  return Dates{created, *dates->modified};
}

// A row for this path in this folder: a rescan racing the watcher must not
// index one file twice.
DbResult<bool> already_indexed(const Connection& connection, std::string_view path,
                               std::int64_t folder_id) {
  // Matches on path and folder together: nested library folders may each hold their own row for
  // the same file.
  auto statement =
      Statement::prepare(connection, "SELECT 1 FROM videos WHERE path = ? AND folder_id = ?");
  if (!statement) return std::unexpected(statement.error());
  return run_once(*statement, {path, folder_id});
}

// Inserts the row and counts it, in one transaction. False when the path was
// already indexed (nothing written).
Result<bool> insert_row(std::string_view path, std::int64_t folder_id, const StampedHash& hashed,
                        const Dates& dates, std::int64_t duration, const ContextMap& context) {
  constexpr TransactionTexts kTexts = transaction_texts(
      kMethod, "Could not begin indexing operation", "Could not complete indexing operation",
      "The video may not have been properly indexed, please try again");
  // The check, the insert and the count share one transaction. If the check ran outside it, a
  // second handler could insert the same path between the check and the insert.
  return write_in_transaction(kTexts, context, [&](const Connection& connection) -> Result<bool> {
    auto exists = already_indexed(connection, path, folder_id);
    if (!exists) return std::unexpected(database_operation_error(exists.error().text()));
    // Leaves before both writes, so a path that was already there is not counted a second time.
    if (*exists) return false;

    const std::string insert_failed = "Failed to insert video record for: " + std::string(path);
    const StatementTexts insert{
        {"Failed to prepare video insert statement", "Could not set up database operation",
         kActionRetryOrRestart},
        {insert_failed, "Could not add video to database",
         "The video might already be indexed or there's a database issue"}};
    // The eleven values fill the placeholders in column order; updated_at takes CURRENT_TIMESTAMP
    // and has none, so the stamp values start right after the duration. Adding a column means
    // changing the column list, the placeholders and the values together.
    if (auto inserted = execute(
            connection,
            "INSERT INTO videos (path, folder_id, hash, video_created_at, video_modified_at, "
            "duration, updated_at, file_size, file_modified_ns, file_device, file_inode, "
            "link_target)\n"
            "VALUES (?, ?, ?, ?, ?, ?, CURRENT_TIMESTAMP, ?, ?, ?, ?, ?)",
            {path, folder_id, hashed.hash, dates.created, dates.modified, duration,
             stored_size_value(hashed.stamp), stored_modified_value(hashed.stamp),
             stored_device_value(hashed.stamp), stored_inode_value(hashed.stamp),
             link_target_value(hashed.link_target)},
            kMethod, context, insert);
        !inserted)
      return std::unexpected(inserted.error());

    // Comes after the insert and inside the same transaction: an error returned here undoes the
    // new row too, so videos_count and the rows do not drift apart.
    if (auto counted = update_folder_counts(
            connection, "UPDATE folders SET videos_count = videos_count + 1 WHERE id = ?",
            {folder_id}, folder_id, kMethod, context,
            "The video was added but folder statistics may be incorrect");
        !counted)
      return std::unexpected(counted.error());
    return true;
  });
}

}  // namespace

// Reads all facts from the file first and opens the write transaction only in insert_row, so
// running ffprobe or hashing a large file does not hold up other writers. The thumbnail comes last
// because it needs the stored row.
Status process_new_video_file(std::string_view path, std::int64_t folder_id,
                              std::string_view hash) {
  const ContextMap context{{"file_path", std::string(path)},
                           {"folder_id", std::to_string(folder_id)}};
  auto is_video = check_video_file(path, folder_id);
  if (!is_video)
    return std::unexpected(to_app_error(is_video.error(), kMethod, context,
                                        "Failed to check if file is an video",
                                        "Could not determine if the file is an video",
                                        kPermissionsAction));
  // A file of another type, or one inside a side folder, is a success with nothing done, so
  // callers may pass any path they come across.
  if (!*is_video) return {};

  // Unlike the duration, the dates are required: without them the video is not indexed.
  auto dates = file_dates(path, context);
  if (!dates) return std::unexpected(dates.error());
  // Cannot fail: a video whose length cannot be read is indexed with duration 0.
  const std::int64_t duration = video_steps::duration_or_zero(path);
  // The caller's hash is handed on, and an empty one is computed from the file. The result also
  // carries the file stamp and link target that are stored in the row.
  auto file_hash = video_steps::hash_or_compute(hash, path);
  if (!file_hash) return std::unexpected(file_hash.error());

  auto inserted = insert_row(path, folder_id, *file_hash, *dates, duration, context);
  if (!inserted) return std::unexpected(inserted.error());
  // Losing the race to another handler is no error. The thumbnail is left alone too, as the
  // existing row is not this call's.
  if (!*inserted) {
    log_warn("client_lib::videos", "Video already indexed, skipping: " + std::string(path));
    return {};
  }
  // Read back for the id the database assigned, which the thumbnail's file name is built from. An
  // error here is returned although the row is already committed.
  auto video = get_video_by_path(path, folder_id);
  if (!video) return std::unexpected(video.error());
  (void)make_video_thumbnail(*video);  // a failure is logged; the video stays indexed
  return {};
}

}  // namespace quillory
