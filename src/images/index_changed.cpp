// A catalogued file whose content changed or which is now due for
// optimisation: its row follows the file at once, its vector is asked after.
#include <optional>

#include "core/db.h"
#include "core/file_gone.h"
#include "images/detail/image_tables.h"
#include "images/detail/optimize.h"
#include "images/detail/optimized_rows.h"
#include "images/indexing.h"
#include "images/lookups.h"
#include "images/thumbnails.h"
#include "media/catalogue.h"
#include "media/file_hash.h"
#include "media/file_times.h"
#include "media/stale_faces.h"

namespace quillory {
namespace {

constexpr std::string_view kMethod = "process_changed_image_file";
constexpr std::string_view kSearchLimited =
    "The image was updated but search functionality may be limited";

constexpr std::string_view kCurrentSql = "SELECT count(*) FROM images WHERE id = ? AND hash = ?";
constexpr std::string_view kVectorSql = "UPDATE image_embeddings SET vector = ? WHERE id = ?";
constexpr std::string_view kInsertVectorSql =
    "INSERT INTO image_embeddings (id, vector) VALUES (?, ?)";

// The row as it is about to be written, as the vector request describes it.
Image request_record(const Image& image, std::int64_t folder_id, const std::string& path,
                     const std::string& hash, bool optimized) {
  Image record;
  record.id = image.id;
  record.folder_id = folder_id;
  record.path = path;
  record.hash = hash;
  record.is_optimized = optimized;
  return record;
}

// The row takes the file's present path, hash and stamp; with new content its
// vector (of the old picture) goes, so that post-processing asks for one when
// the request made next fails, and so do the old picture's faces (`stale`).
// Answers whether a vector went. The row must still name `from`: one moved or
// removed meanwhile is not written over. Other folders' rows on a file the
// optimiser rewrote follow it in the same write (`rewritten`).
Result<bool> write_change(const Image& row, const std::string& from, std::int64_t modified,
                          const StampedHash& hashed, bool new_content, const StaleFaces& stale,
                          const RewrittenFile* rewritten, OptimizedFile& optimized,
                          const ContextMap& context) {
  const std::optional<FileStamp>& stamp = hashed.stamp;
  constexpr TransactionTexts kTexts = transaction_texts(
      kMethod, "Could not begin update operation", "Could not complete update operation",
      "The image may not have been properly updated, please try again");
  const auto write = [&](const Connection& connection) -> Result<bool> {
    const std::string update_failed = "Failed to update image record for: " + row.path;
    const StatementTexts update{
        {"Failed to prepare image update statement", "Could not set up database operation",
         kActionRetryOrRestart},
        {update_failed, "Could not update image information in database", kActionRetryOrRestart}};
    if (auto done = execute(
            connection, kFollowContentSql,
            {row.path, row.hash, modified, row.is_optimized, stored_size_value(stamp),
             stored_modified_value(stamp), stored_device_value(stamp), stored_inode_value(stamp),
             link_target_value(hashed.link_target), row.id, from},
            kMethod, context, update);
        !done) {
      return std::unexpected(done.error());
    }
    if (auto changed = require_changed_row(connection, kMethod, context, update_failed,
                                           "Could not update image information in database");
        !changed) {
      return std::unexpected(changed.error());
    }
    if (auto dropped =
            drop_stale_faces(connection, image_tables(), stale, row.id, kMethod, context);
        !dropped) {
      return std::unexpected(dropped.error());
    }
    if (rewritten) {
      if (auto carried = carry_other_rows(connection, *rewritten, row.folder_id, kMethod, context);
          !carried) {
        return std::unexpected(carried.error());
      }
    }
    if (!new_content) return false;
    const std::string drop_failed =
        "Failed to remove the embeddings of changed image: " + std::to_string(row.id);
    const StatementTexts drop{
        {"Failed to prepare embeddings deletion statement",
         "Could not set up database operation for image analysis", kSearchLimited},
        {drop_failed, "Could not update image analysis data", kSearchLimited}};
    if (auto dropped = execute(connection, kDropVectorSql, {row.id}, kMethod, context, drop);
        !dropped) {
      return std::unexpected(dropped.error());
    }
    return connection.changes() > 0;
  };
  return write_or_put_back(optimized, kTexts, context, write);
}

// Stores the vector asked for the row as written: inserted again where the
// old one went, else in place of the stored one (an image without a vector
// row gets none here; post-processing adds it and counts it). A row whose
// content changed again, or that went, meanwhile takes nothing.
Status write_vector(const Image& row, const std::vector<float>& vector, bool dropped,
                    const ContextMap& context) {
  constexpr TransactionTexts kTexts =
      transaction_texts(kMethod, "Could not begin update operation",
                        "Could not complete update operation", kSearchLimited);
  return write_in_transaction(kTexts, context, [&](const Connection& connection) -> Status {
    auto current = query_int64(connection, kCurrentSql, {row.id, row.hash});
    if (!current) {
      return std::unexpected(to_app_error(current.error(), kMethod, context,
                                          "Failed to read image record for: " + row.path,
                                          "Could not update image analysis data", kSearchLimited));
    }
    if (*current == 0) {
      return std::unexpected(
          to_app_error(std::string_view("the row was removed or changed again"), kMethod, context,
                       "Failed to update embeddings for image: " + std::to_string(row.id),
                       "Could not update image analysis data", kSearchLimited));
    }
    const std::string replace_failed =
        "Failed to update embeddings for image: " + std::to_string(row.id);
    const StatementTexts replace{
        {"Failed to prepare embeddings update statement",
         "Could not set up database operation for image analysis", kSearchLimited},
        {replace_failed, "Could not update image analysis data", kSearchLimited}};
    const auto blob = vector_to_blob(vector);
    return dropped
               ? execute(connection, kInsertVectorSql, {row.id, blob}, kMethod, context, replace)
               : execute(connection, kVectorSql, {blob, row.id}, kMethod, context, replace);
  });
}

}  // namespace

Status process_changed_image_file(std::int64_t folder_id, const std::string& hash,
                                  const Image& image, bool optimize, std::int64_t max_side_size,
                                  const ChangedImageVectorSource& vectors) {
  const ContextMap context{{"folder_id", std::to_string(folder_id)},
                           {"image_id", std::to_string(image.id)},
                           {"file_path", image.path}};
  std::optional<OptimizationClaim> claim;
  if (optimize) {
    claim.emplace(image.path);
    // Another caller optimised this file meanwhile: its source went into
    // "_original", or its row says it is done.
    if (claim->waited()) {
      if (file_is_gone(image.path)) return {};
      auto current = find_image_by_path(image.path, folder_id);
      if (!current) return std::unexpected(current.error());
      if (*current && (*current)->is_optimized) return {};
    }
  }
  auto times = read_file_times(image.path);
  if (!times) {
    return std::unexpected(file_read_error(image.path, times.error(), kMethod, context,
                                           "Failed to get metadata for file: " + image.path,
                                           "Could not read file information",
                                           "Please check file permissions and try again"));
  }
  if (times->modified_before_1970) {
    return std::unexpected(to_app_error(std::string_view("time before 1970"), kMethod, context,
                                        "Failed to calculate modification timestamp",
                                        "Invalid file modification date",
                                        "Your system clock may need to be adjusted"));
  }
  OptimizedFile optimization(image.path);
  bool optimized = image.is_optimized;
  std::string new_hash = hash;
  if (optimize) {
    // A failed optimisation is already logged and not retried: the flag is
    // set either way. A source that has gone was noted once already.
    auto result = optimize_image(image.path, max_side_size);
    if (result) {
      optimization = std::move(*result);
    } else if (file_is_gone(image.path)) {
      return std::unexpected(result.error());
    }
    optimized = true;
    new_hash.clear();
  }
  const std::string path = optimization.path();
  auto hashed = stamped_file_hash(path, new_hash);
  if (!hashed) {
    (void)optimization.put_back(context);
    return std::unexpected(hashed.error());
  }
  const Image row = request_record(image, folder_id, path, hashed->hash, optimized);
  // The caller's hash is of the file before any optimisation; without one,
  // an optimisation alone changed the file and the picture stays what it was.
  const bool new_content = !hash.empty() ? hash != image.hash : !optimize && row.hash != image.hash;
  // New content: the faces of the old picture go with it.
  auto stale = find_stale_faces(new_content, image_tables(), folder_id, kMethod, context);
  if (!stale) {
    (void)optimization.put_back(context);
    return std::unexpected(stale.error());
  }

  // The source's content: the caller's hash, else the row's (an
  // optimisation alone re-encodes what the row shows).
  const RewrittenFile rewritten{.from = image.path,
                                .source_hash = hash.empty() ? image.hash : hash,
                                .to = path,
                                .modified = times->modified,
                                .hashed = &*hashed};
  // The row follows the file before anything is asked of the service: the
  // watcher, hearing the old path vanish, finds no row there to remove, and
  // a slow or failing service cannot part the photo from what the user made
  // of it. Nothing written leaves the row's stamp as it was, so the next
  // check finds the change again.
  auto dropped =
      write_change(row, image.path, times->modified, *hashed, new_content, *stale,
                   optimization.rewritten() ? &rewritten : nullptr, optimization, context);
  if (!dropped) return std::unexpected(dropped.error());
  claim.reset();
  // New content, new thumbnail (it is named by the id, which stays).
  (void)(new_content ? remake_image_thumbnail(row) : make_image_thumbnail(row));

  // Asked outside any write transaction, never while it holds the lock. A
  // failure leaves the row in place: without a vector (post-processing asks
  // again) when its content changed, else with the one it had.
  auto vector = vectors(row);
  if (!vector) return std::unexpected(vector.error());
  if (!*vector) return {};
  return write_vector(row, **vector, *dropped, context);
}

}  // namespace quillory
