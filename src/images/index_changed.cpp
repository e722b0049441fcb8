// A catalogued file whose content changed or which is now due for
// optimisation: rewrite its row and replace its stored vector.
#include <optional>

#include "core/db.h"
#include "core/file_gone.h"
#include "images/detail/image_tables.h"
#include "images/detail/optimize.h"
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
constexpr std::string_view kSearchLimited = "The image was updated but search functionality may be limited";

constexpr std::string_view kUpdateSql =
    "UPDATE images SET path = ?, hash = ?, image_modified_at = ?, updated_at = CURRENT_TIMESTAMP, "
    "is_optimized = ?, file_size = ?, file_modified_ns = ?, file_device = ?, file_inode = ?, "
    "link_target = ? WHERE id = ?";
constexpr std::string_view kVectorSql = "UPDATE image_embeddings SET vector = ? WHERE id = ?";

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

// `stale`: what goes of the old picture's faces.
Status write_change(const Image& row, std::int64_t modified, const StampedHash& hashed,
                    const std::optional<std::vector<float>>& vector, const StaleFaces& stale,
                    const ContextMap& context) {
  const std::optional<FileStamp>& stamp = hashed.stamp;
  constexpr TransactionTexts kTexts = transaction_texts(
      kMethod, "Could not begin update operation", "Could not complete update operation",
      "The image may not have been properly updated, please try again");
  return write_in_transaction(kTexts, context, [&](const Connection& connection) -> Status {
    const std::string update_failed = "Failed to update image record for: " + row.path;
    const StatementTexts update{{"Failed to prepare image update statement",
                                 "Could not set up database operation", kActionRetryOrRestart},
                                {update_failed, "Could not update image information in database",
                                 kActionRetryOrRestart}};
    if (auto done = execute(connection, kUpdateSql,
                            {row.path, row.hash, modified, row.is_optimized,
                             stored_size_value(stamp), stored_modified_value(stamp),
                             stored_device_value(stamp), stored_inode_value(stamp),
                             link_target_value(hashed.link_target), row.id},
                            kMethod, context, update);
        !done) {
      return done;
    }
    if (auto dropped =
            drop_stale_faces(connection, image_tables(), stale, row.id, kMethod, context);
        !dropped) {
      return dropped;
    }
    // An image without a vector row gets none here; post-processing adds it.
    if (!vector) return {};
    const std::string replace_failed =
        "Failed to update embeddings for image: " + std::to_string(row.id);
    const StatementTexts replace{
        {"Failed to prepare embeddings update statement",
         "Could not set up database operation for image analysis", kSearchLimited},
        {replace_failed, "Could not update image analysis data", kSearchLimited}};
    return execute(connection, kVectorSql, {vector_to_blob(*vector), row.id}, kMethod, context,
                   replace);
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
  std::string path = image.path;
  bool optimized = image.is_optimized;
  std::string new_hash = hash;
  if (optimize) {
    // A failed optimisation is already logged and not retried: the flag is
    // set either way. A source that has gone was noted once already.
    auto result = optimize_image(image.path, max_side_size);
    if (result) {
      path = *result;
    } else if (file_is_gone(image.path)) {
      return std::unexpected(result.error());
    }
    optimized = true;
    new_hash.clear();
  }
  auto hashed = stamped_file_hash(path, new_hash);
  if (!hashed) return std::unexpected(hashed.error());
  const Image row = request_record(image, folder_id, path, hashed->hash, optimized);
  // The caller's hash is of the file before any optimisation; without one, an
  // optimisation alone changed the file and the picture stays what it was.
  const bool new_content = !hash.empty() ? hash != image.hash : !optimize && row.hash != image.hash;
  // New content: the faces of the old picture go with it.
  auto stale = find_stale_faces(new_content, image_tables(), folder_id, image.id, kMethod, context);
  if (!stale) return std::unexpected(stale.error());

  // Asked before the write transaction opens, never while it holds the lock.
  auto vector = vectors(row);
  if (!vector) return std::unexpected(vector.error());
  if (auto written = write_change(row, times->modified, *hashed, *vector, *stale, context);
      !written) {
    return written;
  }

  // New content, new thumbnail (it is named by the id, which stays).
  (void)(new_content ? remake_image_thumbnail(row) : make_image_thumbnail(row));
  return {};
}

}  // namespace quillory
