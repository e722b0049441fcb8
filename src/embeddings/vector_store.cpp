/*
 * Stores embedding vectors for images and for videos, each run inside a single write transaction.
 * Both public functions call one template, store_vectors, and differ only in the constant table of
 * SQL, context keys and error texts they pass to it. Records and vectors are paired by position.
 * For each pair the procedure asks CurrentContent about the record's id and hash, skips the record
 * on a no, and otherwise inserts the vector as a blob and, for videos, notes the id in a second
 * table. The result counts the pairs stored, so it can be smaller than the number of records
 * given.
 */
#include "embeddings/detail/vector_store.h"

#include <algorithm>
#include <optional>
#include <string>

#include "core/db.h"
#include "embeddings/detail/current_content.h"

namespace quillory {
namespace {

// The two writes are one procedure over their own table, keys and texts.
struct VectorTable {
  std::string_view method;
  std::string_view rows;  // the records' own table
  // Takes two parameters, bound by store_vectors in this order: the record's id, then the vector's
  // bytes.
  std::string_view insert_sql;
  // Notes the record as having a vector, where the vector table cannot be
  // asked that by the record's id (one parameter: the id); may be empty.
  std::string_view mark_sql;
  std::string_view count_key, first_key, last_key, current_key;
  std::string_view insert_dev_prefix;
  TransactionTexts transaction;
  std::string_view prepare_display;
  std::string_view insert_display;
};

// The empty mark_sql means store_vectors prepares no second statement for images. The initializers
// are positional and nearly all strings, so a swapped pair would still compile.
constexpr VectorTable kImageTable{
    "add_image_embeddings_to_db",
    "images",
    "INSERT INTO image_embeddings (id, vector) VALUES (?, ?)",
    "",
    "image_count",
    "first_image_id",
    "last_image_id",
    "current_image_id",
    "Failed to insert embedding for image ID ",
    transaction_texts("add_image_embeddings_to_db", "Could not begin saving image analysis data",
                      "Could not finalize saving image analysis data",
                      "Some image analysis may not have been saved properly"),
    "Could not set up database operation to save image analysis",
    "Could not save analysis data for an image"};

// OR IGNORE lets a video that is already noted be noted again without a conflict failing the whole
// run.
constexpr VectorTable kVideoTable{
    "add_video_embeddings_to_db",
    "videos",
    "INSERT INTO video_embeddings (video_id, vector) VALUES (?, ?)",
    "INSERT OR IGNORE INTO indexed_videos (video_id) VALUES (?)",
    "video_count",
    "first_video_id",
    "last_video_id",
    "current_video_id",
    "Failed to insert embedding for video ID ",
    transaction_texts("add_video_embeddings_to_db", "Could not begin saving video analysis data",
                      "Could not finalize saving video analysis data",
                      "Some video analysis may not have been saved properly"),
    "Could not set up database operation to save video analysis",
    "Could not save analysis data for a video"};

template <class Record>
Result<std::size_t> store_vectors(const VectorTable& table, const std::vector<Record>& records,
                                  const std::vector<std::vector<float>>& vectors) {
  // Attached to errors. Ids 7, 8, 9 give a count of 3, first 7 and last 9; a single record gives
  // no last id, and an empty list only the count of 0.
  ContextMap context;
  context[std::string(table.count_key)] = std::to_string(records.size());
  if (!records.empty()) context[std::string(table.first_key)] = std::to_string(records.front().id);
  if (records.size() >= 2) context[std::string(table.last_key)] = std::to_string(records.back().id);

  return write_in_transaction(
      table.transaction, context, [&](const Connection& connection) -> Result<std::size_t> {
        const ErrorTexts prepare_failed{"Failed to prepare database statement for inserting embeddings", table.prepare_display, kActionRetryOrRestart};
        auto insert = prepare(connection, table.insert_sql, table.method, context, prepare_failed);
        if (!insert) return std::unexpected(insert.error());
        // Prepared on the transaction's own connection, so the check of a record and the insert of
        // its vector belong to the same transaction.
        auto current = embeddings_detail::CurrentContent::prepare(connection, table.rows);
        if (!current) {
          return std::unexpected(
              to_app_error(current.error(), table.method, context, prepare_failed));
        }
        std::optional<Statement> mark;
        if (!table.mark_sql.empty()) {
          auto prepared = prepare(connection, table.mark_sql, table.method, context, prepare_failed);
          if (!prepared) return std::unexpected(prepared.error());
          mark = std::move(*prepared);
        }
        // The shorter list decides: 5 records with 3 vectors handle the first 3 pairs and raise no
        // error for the other two.
        const std::size_t pairs = std::min(records.size(), vectors.size());
        std::size_t stored = 0;
        for (std::size_t i = 0; i < pairs; ++i) {
          const std::int64_t id = records[i].id;
          context[std::string(table.current_key)] = std::to_string(id);
          context["current_index"] = std::to_string(i);
          // Three outcomes: an error falls through to the shared error return below, false skips
          // the record without counting it, and true goes on to the insert.
          auto ran = current->holds(id, records[i].hash, table.method);
          if (ran && !*ran) continue;
          const auto blob = vector_to_blob(vectors[i]);
          // Each write runs only if the step before it succeeded, so `ran` keeps the first failure
          // and one error return serves the check, the insert and the mark.
          if (ran) ran = run_once(*insert, {id, std::span<const std::byte>(blob)});
          if (ran && mark) ran = run_once(*mark, {id});
          if (!ran) {
            return std::unexpected(to_app_error(
                ran.error(), table.method, context,
                std::string(table.insert_dev_prefix) + std::to_string(id), table.insert_display,
                "The database may be full or locked - try again later"));
          }
          // Reached only after both the insert and the mark, where there is one, have succeeded.
          ++stored;
        }
        return stored;
      });
}

}  // namespace

Result<std::size_t> add_image_embeddings_to_db(const std::vector<Image>& images,
                                               const std::vector<std::vector<float>>& vectors) {
  return store_vectors(kImageTable, images, vectors);
}

Result<std::size_t> add_video_embeddings_to_db(const std::vector<Video>& videos,
                                               const std::vector<std::vector<float>>& vectors) {
  return store_vectors(kVideoTable, videos, vectors);
}

}  // namespace quillory
