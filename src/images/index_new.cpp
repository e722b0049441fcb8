// A file the catalogue has not seen: optimise when asked, hash, insert the
// row and count it, then make its thumbnail.
#include <optional>

#include "core/db.h"
#include "core/file_gone.h"
#include "core/log.h"
#include "media/folder_counts.h"
#include "media/file_times.h"
#include "images/indexing.h"
#include "images/lookups.h"
#include "images/thumbnails.h"
#include "images/detail/optimize.h"
#include "images/detail/optimized_rows.h"
#include "media/catalogue.h"
#include "images/new_image_decode.h"

namespace quillory {
namespace {

constexpr std::string_view kMethod = "process_new_file";
constexpr std::string_view kClock = "Your system clock may need to be adjusted";

// The guard makes a second insert of a path the folder already holds a no-op.
// A row waiting for its file does not hold its path: another picture put
// there is a file of its own.
constexpr std::string_view kInsertSql =
    "INSERT INTO images (path, folder_id, hash, image_created_at, image_modified_at, updated_at, "
    "is_optimized, file_size, file_modified_ns, file_device, file_inode, link_target)\n"
    "SELECT ?1, ?2, ?3, ?4, ?5, CURRENT_TIMESTAMP, ?6, ?7, ?8, ?9, ?10, ?11 "
    "WHERE NOT EXISTS (SELECT 1 FROM images WHERE path = ?1 AND folder_id = ?2 "
    "AND vanished_at IS NULL)";
constexpr std::string_view kCountSql = "UPDATE folders SET images_count = images_count + 1 WHERE id = ?";

struct Row {
  std::string path;
  std::string hash;
  FileTimes times;
  bool optimized = false;
  std::optional<FileStamp> stamp;  // of the file at `path` when its hash was taken
  std::optional<std::string> link_target;
};

// Inserts and counts in one transaction; the rows other folders have on an
// optimised source follow its WebP in it (`rewritten`).
Status insert_row(std::int64_t folder_id, const Row& row, const RewrittenFile* rewritten,
                  OptimizedFile& optimized, const ContextMap& context) {
  constexpr TransactionTexts kTexts = transaction_texts(
      kMethod, "Could not begin indexing operation", "Could not complete indexing operation",
      "The image may not have been properly indexed, please try again");
  return write_or_put_back(optimized, kTexts, context, [&](const Connection& connection) -> Status {
    if (rewritten) {
      if (auto carried = carry_other_rows(connection, *rewritten, folder_id, kMethod, context);
          !carried) {
        return carried;
      }
    }
    const std::string insert_failed = "Failed to insert image record for: " + row.path;
    const StatementTexts insert{
        {"Failed to prepare image insert statement", "Could not set up database operation",
         kActionRetryOrRestart},
        {insert_failed, "Could not add image to database",
         "The image might already be indexed or there's a database issue"}};
    if (auto done = execute(connection, kInsertSql,
                            {row.path, folder_id, row.hash, row.times.created, row.times.modified,
                             row.optimized, stored_size_value(row.stamp),
                             stored_modified_value(row.stamp), stored_device_value(row.stamp),
                             stored_inode_value(row.stamp), link_target_value(row.link_target)},
                            kMethod, context, insert);
        !done) {
      return done;
    }
    if (connection.changes() == 0) {
      log_warn("client_lib::images", "Image already indexed in folder, not added again: " + row.path);
      return {};
    }
    return update_folder_counts(connection, kCountSql, {folder_id}, folder_id, kMethod, context,
                                "The image was added but folder statistics may be incorrect");
  });
}

}  // namespace

Status process_new_image_file(const std::string& path, std::int64_t folder_id,
                              const std::string& hash, bool optimize,
                              std::int64_t max_side_size) {
  const ContextMap context{{"file_path", path},
                           {"folder_id", std::to_string(folder_id)},
                           {"optimize", optimize ? "true" : "false"}};
  auto is_image = check_image_file(path, folder_id);
  if (!is_image) {
    return std::unexpected(to_app_error(is_image.error(), kMethod, context,
                                        "Failed to check if file is an image",
                                        "Could not determine if the file is an image",
                                        "Please check file permissions and try again"));
  }
  if (!*is_image) return {};

  std::optional<OptimizationClaim> claim;
  if (optimize) {
    claim.emplace(path);
    // Another caller optimised this file meanwhile: its source went into
    // "_original" or its row is in. Nothing is left to do.
    if (claim->waited()) {
      if (file_is_gone(path)) return {};
      auto existing = find_image_by_path(path, folder_id);
      if (!existing) return std::unexpected(existing.error());
      if (*existing) return {};
    }
  }

  Row row{.path = path, .hash = hash, .times = {}, .optimized = optimize};
  auto times = read_file_times(path);
  if (!times) {
    return std::unexpected(file_read_error(
        path, times.error(), kMethod, context, "Failed to get metadata for file: " + path,
        "Could not read file information", "Please check file permissions and try again"));
  }
  if (times->created_before_1970) {
    return std::unexpected(to_app_error(std::string_view("time before 1970"), kMethod, context,
                                        "Failed to calculate creation timestamp",
                                        "Invalid file creation date", kClock));
  }
  if (times->modified_before_1970) {
    return std::unexpected(to_app_error(std::string_view("time before 1970"), kMethod, context,
                                        "Failed to calculate modification timestamp",
                                        "Invalid file modification date", kClock));
  }
  row.times = *times;

  OptimizedFile optimized(path);
  if (optimize) {
    // A failed optimisation is already logged; the source is indexed instead,
    // unless it has gone (noted once already).
    auto result = optimize_image(path, max_side_size);
    if (result) {
      optimized = std::move(*result);
      row.path = optimized.path();
    } else if (file_is_gone(path)) {
      return std::unexpected(result.error());
    }
  }
  // A given hash is of the source; an optimised file is hashed afresh.
  auto hashed = stamped_file_hash(row.path, optimize ? std::string() : row.hash);
  if (!hashed) {
    (void)optimized.put_back(context);
    return std::unexpected(hashed.error());
  }
  // A WebP an interrupted optimisation left is not new: its row waits on
  // the source it was made from.
  if (!optimized.rewritten()) {
    auto taken = take_stranded_row(row.path, folder_id, *hashed, context);
    if (!taken) return std::unexpected(taken.error());
    if (*taken) {
      auto stored = get_image_by_id(static_cast<std::int32_t>(**taken));
      if (stored) (void)make_image_thumbnail(*stored);
      return {};
    }
  }
  const RewrittenFile rewritten{.from = path,
                                .source_hash = hash,
                                .to = row.path,
                                .modified = row.times.modified,
                                .hashed = &*hashed};
  row.hash = hashed->hash;
  row.stamp = hashed->stamp;
  row.link_target = hashed->link_target;
  if (auto inserted = insert_row(folder_id, row, optimized.rewritten() ? &rewritten : nullptr,
                                 optimized, context);
      !inserted) {
    return inserted;
  }

  auto stored = get_image_by_path(row.path, folder_id);
  if (!stored) return std::unexpected(stored.error());
  (void)make_new_image_thumbnail(*stored);
  return {};
}

}  // namespace quillory
