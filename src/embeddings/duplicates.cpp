/*
 * Serves the stored duplicate clusters of a folder as lists of images, and takes images out of
 * them. Reading goes in two steps inside one snapshot: the clusters come back as comma-separated
 * id texts, then each distinct id is loaded once and the lists are rebuilt from those images.
 * Marking images as non-duplicates deletes their cluster rows in one write transaction, so the
 * next read no longer finds them. A context map gathers keys along the way, and the errors built
 * here carry it.
 */
#include "embeddings/duplicates.h"

#include <sqlite3.h>

#include <charconv>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "core/db.h"
#include "embeddings/detail/vector_chunks.h"
#include "images/thumbnails.h"

namespace quillory {
namespace {

constexpr std::string_view kGetMethod = "get_potential_duplicates";
constexpr std::string_view kSetMethod = "set_non_duplicates";

// An image waiting for its file is out of its cluster's list, kept in the
// cluster itself: a cluster left with one image shown is not one to show.
constexpr std::string_view kClusterQuery =
    "WITH aggregated_items AS (\n"
    "SELECT cluster_id, group_concat(image_id) AS image_ids\n"
    "FROM duplicate_items\n"
    "WHERE folder_id = ?\n"
    "AND NOT EXISTS (SELECT 1 FROM images WHERE images.id = duplicate_items.image_id "
    "AND images.vanished_at IS NOT NULL)\n"
    "GROUP BY cluster_id\n"
    "HAVING COUNT(*) > 1\n"
    ")\n"
    "SELECT image_ids\n"
    "FROM aggregated_items\n"
    "ORDER BY RANDOM()\n"
    "LIMIT 100;";

// load_image reads these columns by position, 0 to 7, so a change of their order must be made
// there too.
constexpr std::string_view kImageQuery =
    "SELECT id, path, hash, folder_id, is_optimized, image_created_at, image_modified_at, "
    "face_processed FROM images WHERE id = ? AND vanished_at IS NULL";

constexpr std::string_view kDuplicateDataDisplay = "Unable to process duplicate image data";

// "7,9,12" as its ids in text order; nullopt when a piece is not a decimal
// 64-bit integer.
std::optional<std::vector<std::int64_t>> parse_ids(std::string_view text) {
  // For "7,9,12" the first piece is "7" and remove_prefix drops two characters; the last piece
  // finds no comma, so substr takes the rest and the loop returns. An empty text or a trailing
  // comma leaves an empty piece, which makes the whole text invalid.
  std::vector<std::int64_t> ids;
  while (true) {
    const auto comma = text.find(',');
    const std::string_view piece = text.substr(0, comma);
    std::int64_t id = 0;
    const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), id);
    // from_chars stops without an error at the first character it cannot use, so "7x" would pass
    // as 7 without the check that the piece was used up. A number beyond 64 bits is caught through
    // ec.
    if (ec != std::errc() || end != piece.data() + piece.size() || piece.empty())
      return std::nullopt;
    ids.push_back(id);
    if (comma == std::string_view::npos) return ids;
    text.remove_prefix(comma + 1);
  }
}

// Gives the id lists of at most 100 clusters, picked and ordered at random by the query, so two
// calls on unchanged data may answer differently. One unreadable list fails the whole call rather
// than being skipped.
Result<std::vector<std::vector<std::int64_t>>> read_clusters(const Connection& connection,
                                                             std::int64_t folder_id,
                                                             ContextMap& context) {
  auto query = prepare(connection, kClusterQuery, kGetMethod, context,
                       {"Failed to prepare duplicate query", "Unable to retrieve duplicate images",
                        kActionRetryOrRestart});
  if (!query) return std::unexpected(query.error());
  if (auto bound = query->bind_int64(1, folder_id); !bound) {
    return std::unexpected(to_app_error(bound.error(), kGetMethod, context,
                                        "Failed to execute duplicate query",
                                        "Could not find duplicate images in this folder",
                                        "Make sure the folder still exists and try again"));
  }
  std::vector<std::vector<std::int64_t>> clusters;
  while (true) {
    auto row = query->step();
    std::optional<std::string> text;
    if (row && *row) text = query->column_text(0);
    // A failed step and a row without text share this exit, and only the first has a database
    // error to quote. The end of the rows is neither and leaves the loop below.
    if (!row || (*row && !text)) {
      const std::string failure = row ? "image_ids is not text" : row.error().text();
      return std::unexpected(to_app_error(failure, kGetMethod, context, "Failed to read row data",
                                          kDuplicateDataDisplay, kActionRetryOrRestart));
    }
    if (!*row) break;
    auto ids = parse_ids(*text);
    if (!ids) {
      ContextMap failed = context;
      failed["raw_ids"] = *text;
      return std::unexpected(to_app_error("invalid digit in image id list", kGetMethod,
                                          std::move(failed), "Failed to parse image IDs",
                                          kDuplicateDataDisplay, kActionRetryOrRestart));
    }
    // group_concat skips NULL ids while COUNT(*) counts their rows, so the query's HAVING alone
    // does not prove that two ids are in the text.
    if (ids->size() >= 2) clusters.push_back(std::move(*ids));
  }
  return clusters;
}

// The image of `id`, or nullopt when its row is gone: a cluster's rows are
// replaced by the next clustering run, so an image removed since is left
// out rather than failing the whole answer. An unreadable row still fails.
Result<std::optional<Image>> load_image(Statement& query, std::int64_t id,
                                        const ContextMap& context) {
  auto row = run_once(query, {id});
  if (row && !*row) return std::nullopt;
  sqlite3_stmt* raw = query.get();
  // SQLite converts silently when an integer is read from another type, text such as "abc"
  // becoming 0, so the stored types are checked before any value is used.
  const auto is = [&](int column, int type) { return sqlite3_column_type(raw, column) == type; };
  std::optional<std::string> path, hash;
  // The columns hold values only after a step that gave a row; on an error both texts stay empty
  // and the check below fails.
  if (row) {
    path = query.column_text(1);
    hash = query.column_text(2);
  }
  const bool readable = row && path && hash && is(0, SQLITE_INTEGER) && is(3, SQLITE_INTEGER) &&
                        is(4, SQLITE_INTEGER) && is(5, SQLITE_INTEGER) && is(6, SQLITE_INTEGER) &&
                        is(7, SQLITE_INTEGER);
  if (!readable) {
    ContextMap failed = context;
    failed["image_id"] = std::to_string(id);
    const std::string failure = !row ? row.error().text() : "a column has an unexpected type";
    return std::unexpected(to_app_error(
        failure, kGetMethod, std::move(failed),
        "Failed to fetch image with ID " + std::to_string(id), "Some images could not be found",
        "The images may have been moved or deleted. Try refreshing the view"));
  }
  Image image;
  image.id = query.column_int64(0);
  image.path = std::move(*path);
  image.hash = std::move(*hash);
  image.folder_id = query.column_int64(3);
  image.is_optimized = query.column_int64(4) != 0;
  image.created_at = query.column_int64(5);
  image.modified_at = query.column_int64(6);
  image.face_processed = query.column_int64(7) != 0;
  // Set last, since the path is worked out from the image filled in above.
  image.thumbnail_path = get_image_thumbnail_path(image);
  return image;
}

// The folder's clusters and their images as of one moment: both reads run in
// one read transaction, so a file removed meanwhile is either in both or in
// neither. A cluster left with fewer than two images is no longer one.
Result<std::vector<std::vector<Image>>> load_clusters(const Connection& connection,
                                                      std::int64_t folder_id) {
  ContextMap context{{"folder_id", std::to_string(folder_id)}};
  // Must stay alive until both reads are done. It is declared before the image statement, so that
  // statement is destroyed first and the read transaction ends after it.
  auto snapshot = ReadSnapshot::begin(connection);
  if (!snapshot) {
    return std::unexpected(to_app_error(snapshot.error(), kGetMethod, context,
                                        "Failed to execute duplicate query",
                                        "Could not find duplicate images in this folder",
                                        "Make sure the folder still exists and try again"));
  }
  auto clusters = read_clusters(connection, folder_id, context);
  if (!clusters) return std::unexpected(clusters.error());
  // An image may stand in several clusters: {7,9} and {9,12} need three loads, not four.
  std::unordered_set<std::int64_t> distinct;
  for (const auto& cluster : *clusters) distinct.insert(cluster.begin(), cluster.end());
  // Added before the images are loaded, so that a failure there also tells how much was being
  // read.
  context["duplicate_clusters"] = std::to_string(clusters->size());
  context["total_images"] = std::to_string(distinct.size());
  if (clusters->empty()) return std::vector<std::vector<Image>>{};

  auto query = prepare(connection, kImageQuery, kGetMethod, context,
                       {"Failed to prepare image query", "Unable to retrieve image information",
                        kActionRetryOrRestart});
  if (!query) return std::unexpected(query.error());
  std::unordered_map<std::int64_t, Image> images;
  for (const std::int64_t id : distinct) {
    auto image = load_image(*query, id, context);
    if (!image) return std::unexpected(image.error());
    // An id without an image is left out of the map. The cluster query can still list such an id,
    // as its NOT EXISTS turns away only images whose row is there with vanished_at set.
    if (*image) images.emplace(id, std::move(**image));
  }
  std::vector<std::vector<Image>> answer;
  answer.reserve(clusters->size());
  for (const auto& cluster : *clusters) {
    std::vector<Image> list;
    for (const std::int64_t id : cluster) {
      // Copied rather than moved, because a later cluster may need the same image. With 9 missing,
      // {7,9,12} becomes 7 and 12 in the same order, while {7,9} keeps one image and is dropped
      // below.
      if (auto found = images.find(id); found != images.end()) list.push_back(found->second);
    }
    if (list.size() >= 2) answer.push_back(std::move(list));
  }
  return answer;
}

}  // namespace

// A load error is returned at once, ahead of the explicit close. After a good load, a close that
// fails replaces the answer with its error. The snapshot has ended by then, as it lives inside
// load_clusters.
Result<std::vector<std::vector<Image>>> get_potential_duplicates(std::int64_t folder_id) {
  auto connection = initialize_database();
  if (!connection) return std::unexpected(connection.error());
  auto answer = load_clusters(*connection, folder_id);
  if (!answer) return answer;
  if (auto closed = close_database(std::move(*connection)); !closed) {
    return std::unexpected(closed.error());
  }
  return answer;
}

// Rows are matched by image id alone, so an image leaves every cluster it is in, whatever the
// folder. A cluster of 7 and 9 from which 9 is taken keeps its row for 7, but the HAVING of the
// cluster query no longer shows it.
Status set_non_duplicates(const std::vector<std::int64_t>& image_ids) {
  ContextMap context{{"image_count", std::to_string(image_ids.size())}};
  // Refused before a transaction is opened, as there would be nothing to write.
  if (image_ids.empty()) {
    return std::unexpected(to_app_error(
        "No images provided", kSetMethod, context, "Empty image IDs list",
        "No images were selected", "Please select at least one image to mark as non-duplicate"));
  }
  static constexpr TransactionTexts kTexts{
      kSetMethod,
      {kTransactionBeginFailed, "Unable to process your request", kActionRetryOrRestart},
      {"Failed to save changes to database", "Unable to save your changes",
       "Please try again. If the problem persists, restart the application"}};
  return write_in_transaction(kTexts, context, [&](const Connection& connection) -> Status {
    auto remove =
        prepare(connection, "DELETE FROM duplicate_items WHERE image_id = ?", kSetMethod, context,
                {"Failed to prepare deletion query", "Unable to mark images as non-duplicates",
                 kActionRetryOrRestart});
    if (!remove) return std::unexpected(remove.error());
    for (std::size_t i = 0; i < image_ids.size(); ++i) {
      // An id with no rows deletes nothing and still succeeds, so repeated or already removed ids
      // do no harm. The first real failure ends the loop and hands its error to
      // write_in_transaction; later ids are not tried.
      if (auto ran = run_once(*remove, {image_ids[i]}); !ran) {
        ContextMap failed = context;
        failed["image_id"] = std::to_string(image_ids[i]);
        failed["index"] = std::to_string(i);
        return std::unexpected(to_app_error(
            ran.error(), kSetMethod, std::move(failed),
            "Failed to mark image " + std::to_string(image_ids[i]) + " as non-duplicate",
            "Could not mark some images as non-duplicates",
            "The images may have been moved or deleted. Try refreshing the view"));
      }
    }
    // Counts the ids handled, not the rows deleted: three ids of which one had no row still give
    // 3.
    context["processed_count"] = std::to_string(image_ids.size());
    return {};
  });
}

}  // namespace quillory
