// update_image_clusters: read the folder's vectors, run the pass, replace the
// folder's duplicate_items rows. No connection is held during the pass.
#include <sqlite3.h>

#include <cctype>
#include <chrono>
#include <string>

#include "core/db.h"
#include "core/log.h"
#include "embeddings/clusters.h"

namespace quillory {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::string_view kLogSource = "client_lib::embeddings";

constexpr std::string_view kReadMethod = "get_embedding_clusters";
constexpr std::string_view kWriteMethod = "update_clusters";

constexpr std::string_view kSelectVectors =
    "WITH image_ids AS (\n"
    "SELECT id FROM images WHERE folder_id = ?\n"
    ")\n"
    "SELECT id, vector\n"
    "FROM image_embeddings\n"
    "WHERE id IN (SELECT id FROM image_ids)";

std::string elapsed_since(Clock::time_point start) {
  return format_elapsed(
      std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - start).count());
}

// The first word after "id:" in a row failure's text, when there is one.
void note_failing_id(std::string_view failure, ContextMap& context) {
  const auto at = failure.find("id:");
  if (at == std::string_view::npos) return;
  std::size_t begin = at + 3;
  while (begin < failure.size() && std::isspace(static_cast<unsigned char>(failure[begin])))
    ++begin;
  std::size_t end = begin;
  while (end < failure.size() && !std::isspace(static_cast<unsigned char>(failure[end]))) ++end;
  context["failing_image_id"] = std::string(failure.substr(begin, end - begin));
}

Error row_failure(std::string_view failure, ContextMap context) {
  note_failing_id(failure, context);
  return to_app_error(failure, kReadMethod, std::move(context),
                      "Failed to process embedding data from database",
                      "Could not analyze one of the images for similarity",
                      "The image analysis data may be corrupted or incomplete");
}

Result<std::vector<Embedding>> read_folder_vectors(std::int64_t folder_id) {
  ContextMap context{{"folder_id", std::to_string(folder_id)}};
  auto connection = initialize_database();
  if (!connection) return std::unexpected(connection.error());
  std::vector<Embedding> embeddings;
  {
    auto query = prepare(*connection, kSelectVectors, kReadMethod, context, {"Failed to prepare database query for image embeddings", "Could not set up query to analyze image similarity", kActionRetryOrRestart});
    if (!query) return std::unexpected(query.error());
    if (auto bound = query->bind_int64(1, folder_id); !bound) {
      return std::unexpected(to_app_error(
          bound.error(), kReadMethod, context, "Failed to execute query for image embeddings",
          "Could not retrieve image analysis data from database", kActionRetryOrRestart));
    }
    while (true) {
      auto row = query->step();
      if (!row) return std::unexpected(row_failure(row.error().text(), context));
      if (!*row) break;
      sqlite3_stmt* raw = query->get();
      if (sqlite3_column_type(raw, 0) != SQLITE_INTEGER) {
        return std::unexpected(row_failure("image id is not an integer", context));
      }
      const std::int64_t id = query->column_int64(0);
      if (sqlite3_column_type(raw, 1) != SQLITE_BLOB) {
        return std::unexpected(
            row_failure("vector of image id: " + std::to_string(id) + " is not a BLOB", context));
      }
      embeddings.push_back(Embedding{id, blob_to_vector(query->column_blob(1))});
    }
  }
  if (auto closed = close_database(std::move(*connection)); !closed) {
    return std::unexpected(closed.error());
  }
  return embeddings;
}

Status write_clusters(std::int64_t folder_id,
                      const std::vector<std::vector<std::int64_t>>& clusters, ContextMap& context) {
  static constexpr TransactionTexts kTexts = transaction_texts(
      kWriteMethod, "Could not begin updating similar image groups",
      "Could not finalize the similar image grouping",
      "The similar image analysis may not be fully saved");
  return write_in_transaction(kTexts, context, [&](const Connection& connection) -> Status {
    auto clear =
        prepare(connection, "DELETE FROM duplicate_items WHERE folder_id = ?", kWriteMethod, context, {"Failed to prepare delete statement", "Could not set up database operation to clear existing similar images", kActionRetryOrRestart});
    if (!clear) return std::unexpected(clear.error());
    if (auto cleared = run_once(*clear, {folder_id}); !cleared) {
      return std::unexpected(to_app_error(cleared.error(), kWriteMethod, context,
                                          "Failed to delete existing duplicate items",
                                          "Could not clear existing similar image records",
                                          "The database may be locked - try again later"));
    }
    auto insert = prepare(connection, "INSERT INTO duplicate_items (folder_id, cluster_id, image_id) VALUES (?, ?, ?)", kWriteMethod, context, {"Failed to prepare insert statement", "Could not set up database operation to save similar images", kActionRetryOrRestart});
    if (!insert) return std::unexpected(insert.error());
    for (std::size_t i = 0; i < clusters.size(); ++i) {
      context["current_cluster_id"] = std::to_string(i);
      context["current_cluster_size"] = std::to_string(clusters[i].size());
      for (const std::int64_t image_id : clusters[i]) {
        context["current_image_id"] = std::to_string(image_id);
        auto ran = run_once(*insert, {folder_id, static_cast<std::int64_t>(i), image_id});
        if (!ran) {
          return std::unexpected(to_app_error(
              ran.error(), kWriteMethod, context,
              "Failed to insert duplicate item for image ID " + std::to_string(image_id),
              "Could not save a similar image record",
              "Some similar images may not be properly grouped"));
        }
      }
    }
    return {};
  });
}

}  // namespace

Status update_image_clusters(std::int64_t folder_id) {
  const auto started = Clock::now();
  ContextMap context{{"folder_id", std::to_string(folder_id)}};

  const auto read_started = Clock::now();
  auto embeddings = read_folder_vectors(folder_id);
  if (!embeddings) return std::unexpected(embeddings.error());
  const auto clusters = cluster_embeddings(*embeddings);
  embeddings->clear();
  embeddings->shrink_to_fit();
  log_info(kLogSource, "Embedding clusters for folder " + std::to_string(folder_id) +
                           " updated in " + elapsed_since(read_started));

  std::size_t members = 0;
  for (const auto& cluster : clusters) members += cluster.size();
  context["cluster_count"] = std::to_string(clusters.size());
  context["total_clustered_images"] = std::to_string(members);
  if (auto written = write_clusters(folder_id, clusters, context); !written) return written;
  log_info(kLogSource, "Clusters for folder " + std::to_string(folder_id) + " updated in " +
                           elapsed_since(started));
  return {};
}

}  // namespace quillory
