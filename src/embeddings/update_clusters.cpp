// update_image_clusters: read the folder's vectors, run the pass, replace the
// folder's duplicate_items rows. No connection is held during the pass; the
// vectors are read once, and only those the pass has not seen are decoded.
#include <sqlite3.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <string>

#include "core/db.h"
#include "core/log.h"
#include "embeddings/clusters.h"
#include "embeddings/detail/cluster_memory.h"
#include "embeddings/detail/vector_chunks.h"
#include "embeddings/pass_state_file.h"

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

// The rows an earlier pass went through, which a new read must begin with
// to resume it; `decode` when the resumed state still needs their vectors.
struct KnownRows {
  std::span<const std::int64_t> ids;
  std::span<const VectorFingerprint> fingerprints;
  bool decode = false;
};

// One read of a folder's rows: every row's id and fingerprint, and the
// vectors the pass needs (those after the known rows, or all of them).
struct FolderRows {
  std::vector<std::int64_t> ids;
  std::vector<VectorFingerprint> fingerprints;
  std::vector<Embedding> embeddings;
  bool resumable = false;  // the rows begin with exactly the known ones
};

// Collects the rows one by one; false once the rows are known not to begin
// with the known ones (the caller reads again for every vector).
class RowCollector {
 public:
  explicit RowCollector(const KnownRows* known) : known_(known) {
    rows_.resumable = known != nullptr;
    if (known != nullptr && known->decode) rows_.embeddings.reserve(known->ids.size());
  }

  bool take(std::int64_t id, std::span<const std::byte> blob) {
    const std::size_t known_count = known_ != nullptr ? known_->ids.size() : 0;
    const std::size_t at = rows_.ids.size();
    rows_.ids.push_back(id);
    rows_.fingerprints.push_back(fingerprint_bytes(blob));
    if (rows_.resumable && at < known_count) {
      if (known_->ids[at] != id || !(known_->fingerprints[at] == rows_.fingerprints[at])) {
        rows_.resumable = false;
        return false;
      }
      if (!known_->decode) return true;
    }
    rows_.embeddings.push_back(Embedding{id, blob_to_vector(blob)});
    return true;
  }

  FolderRows done() && {
    if (known_ != nullptr && rows_.ids.size() < known_->ids.size()) rows_.resumable = false;
    return std::move(rows_);
  }

 private:
  const KnownRows* known_;
  FolderRows rows_;
};

Error read_failure(const DbFailure& failure, const ContextMap& context) {
  return to_app_error(failure, kReadMethod, context, "Failed to execute query for image embeddings",
                      "Could not retrieve image analysis data from database",
                      kActionRetryOrRestart);
}

// The folder's image ids, ascending.
Result<std::vector<std::int64_t>> folder_image_ids(const Connection& connection,
                                                   std::int64_t folder_id,
                                                   const ContextMap& context) {
  auto query = prepare(connection, "SELECT id FROM images WHERE folder_id = ? ORDER BY id",
                       kReadMethod, context,
                       {"Failed to prepare database query for image embeddings",
                        "Could not set up query to analyze image similarity",
                        kActionRetryOrRestart});
  if (!query) return std::unexpected(query.error());
  if (auto bound = query->bind_int64(1, folder_id); !bound) {
    return std::unexpected(read_failure(bound.error(), context));
  }
  std::vector<std::int64_t> ids;
  while (true) {
    auto row = query->step();
    if (!row) return std::unexpected(read_failure(row.error(), context));
    if (!*row) return ids;
    ids.push_back(query->column_int64(0));
  }
}

// The rows straight from the vector table's chunks, in the order the query
// below returns them; false when the storage is not one the chunk reader
// knows.
Result<bool> read_rows_from_chunks(const Connection& connection, std::int64_t folder_id,
                                   RowCollector& rows, const ContextMap& context) {
  auto ids = folder_image_ids(connection, folder_id, context);
  if (!ids) return std::unexpected(ids.error());
  auto scanned = scan_vector_chunks(
      connection, "image_embeddings",
      [&](std::int64_t id) { return std::binary_search(ids->begin(), ids->end(), id); },
      [&](std::int64_t id, std::span<const std::byte> blob) { return rows.take(id, blob); });
  if (!scanned) return std::unexpected(read_failure(scanned.error(), context));
  return *scanned;
}

Status read_rows_by_query(const Connection& connection, std::int64_t folder_id,
                          RowCollector& rows, const ContextMap& context) {
  auto query =
      prepare(connection, kSelectVectors, kReadMethod, context,
              {"Failed to prepare database query for image embeddings",
               "Could not set up query to analyze image similarity", kActionRetryOrRestart});
  if (!query) return std::unexpected(query.error());
  if (auto bound = query->bind_int64(1, folder_id); !bound) {
    return std::unexpected(read_failure(bound.error(), context));
  }
  while (true) {
    auto row = query->step();
    if (!row) return std::unexpected(row_failure(row.error().text(), context));
    if (!*row) return {};
    sqlite3_stmt* raw = query->get();
    if (sqlite3_column_type(raw, 0) != SQLITE_INTEGER) {
      return std::unexpected(row_failure("image id is not an integer", context));
    }
    const std::int64_t id = query->column_int64(0);
    if (sqlite3_column_type(raw, 1) != SQLITE_BLOB) {
      return std::unexpected(
          row_failure("vector of image id: " + std::to_string(id) + " is not a BLOB", context));
    }
    const auto* data = static_cast<const std::byte*>(sqlite3_column_blob(raw, 1));
    if (!rows.take(id, {data, static_cast<std::size_t>(sqlite3_column_bytes(raw, 1))})) return {};
  }
}

Result<FolderRows> read_folder_rows(std::int64_t folder_id, const KnownRows* known) {
  ContextMap context{{"folder_id", std::to_string(folder_id)}};
  auto connection = initialize_database();
  if (!connection) return std::unexpected(connection.error());
  RowCollector rows(known);
  {
    // The folder's ids and its vectors as of one moment.
    auto snapshot = ReadSnapshot::begin(*connection);
    if (!snapshot) return std::unexpected(read_failure(snapshot.error(), context));
    auto from_chunks = read_rows_from_chunks(*connection, folder_id, rows, context);
    if (!from_chunks) return std::unexpected(from_chunks.error());
    if (!*from_chunks) {
      if (auto read = read_rows_by_query(*connection, folder_id, rows, context); !read) {
        return std::unexpected(read.error());
      }
    }
  }
  if (auto closed = close_database(std::move(*connection)); !closed) {
    return std::unexpected(closed.error());
  }
  return std::move(rows).done();
}

bool all_of_length(const std::vector<Embedding>& embeddings, std::size_t dim) {
  return dim > 0 && std::all_of(embeddings.begin(), embeddings.end(),
                                [&](const Embedding& e) { return e.vector.size() == dim; });
}

// Feeds the vectors to the pass a slice at a time and frees each slice once
// it is in, so the vectors and the pass's copy of them never both stay whole.
// The first `restored` take the clusters `cluster_of` gives them; the
// others are clustered.
void feed_and_release(ClusterProgress& progress, std::vector<Embedding>& embeddings,
                      std::span<const std::uint32_t> cluster_of) {
  constexpr std::size_t kSlice = 4096;
  const std::size_t restored = cluster_of.size();
  progress.reserve(embeddings.size());
  for (std::size_t start = 0; start < embeddings.size();) {
    const std::size_t end =
        std::min({start + kSlice, embeddings.size(), start < restored ? restored : SIZE_MAX});
    const auto slice = std::span<const Embedding>(embeddings).subspan(start, end - start);
    if (start < restored) {
      // Checked when it was loaded: in creation order, every vector of dim.
      (void)progress.restore(slice, cluster_of.subspan(start, end - start));
    } else {
      progress.extend(slice);
    }
    for (std::size_t i = start; i < end; ++i) std::vector<float>().swap(embeddings[i].vector);
    start = end;
  }
  embeddings.clear();
  embeddings.shrink_to_fit();
}

struct FolderClusters {
  std::vector<std::vector<std::int64_t>> clusters;
  std::size_t clustered = 0;  // images the pass went through this time
  std::size_t total = 0;
  std::size_t kept_bytes = 0;  // remembered for the next pass
};

void log_saved_pass_stale(std::int64_t folder_id) {
  log_info(kLogSource, "Saved clusters state of folder " + std::to_string(folder_id) +
                           " not used (the folder's vectors changed): the pass starts over");
}

// The folder's clusters: resumed from its remembered pass (in memory, or
// else saved) when its rows only gained rows at the end, otherwise computed
// over every row. The pass is remembered and saved again for the next run.
Result<FolderClusters> cluster_folder(std::int64_t folder_id) {
  std::optional<RememberedPass> prior = take_remembered_pass(folder_id);
  std::optional<SavedPass> saved;
  if (!prior) saved = load_saved_pass(folder_id);
  std::optional<KnownRows> known;
  if (prior) known = KnownRows{prior->ids, prior->fingerprints, false};
  if (saved) known = KnownRows{saved->ids, saved->fingerprints, true};
  auto rows = read_folder_rows(folder_id, known ? &*known : nullptr);
  if (!rows) return std::unexpected(rows.error());
  if (known && !rows->resumable) {
    if (saved) log_saved_pass_stale(folder_id);
    prior.reset();
    saved.reset();
    rows = read_folder_rows(folder_id, nullptr);
    if (!rows) return std::unexpected(rows.error());
  }
  const std::size_t restored = saved ? saved->ids.size() : 0;
  FolderClusters out;
  out.total = rows->ids.size();
  out.clustered = rows->embeddings.size() - restored;
  std::size_t dim = rows->embeddings.empty() ? 0 : rows->embeddings.front().vector.size();
  if (prior) dim = prior->progress.dim();
  if (saved) dim = static_cast<std::size_t>(saved->dim);
  if (!all_of_length(rows->embeddings, dim)) {
    // Vectors of other lengths: the literal pass decides, nothing is kept.
    if (prior) {
      rows = read_folder_rows(folder_id, nullptr);
      if (!rows) return std::unexpected(rows.error());
    }
    out.clustered = rows->embeddings.size();
    out.clusters = cluster_embeddings(rows->embeddings);
    return out;
  }
  const bool unchanged = ((prior && prior->saved) || saved) && out.clustered == 0;
  RememberedPass pass = prior ? std::move(*prior) : RememberedPass{{}, {}, ClusterProgress(dim)};
  feed_and_release(
      pass.progress, rows->embeddings,
      saved ? std::span<const std::uint32_t>(saved->cluster_of) : std::span<const std::uint32_t>());
  saved.reset();
  out.clusters = pass.progress.kept();
  pass.ids = std::move(rows->ids);
  pass.fingerprints = std::move(rows->fingerprints);
  pass.saved = unchanged || save_pass(folder_id, pass);
  out.kept_bytes = pass.memory_bytes();
  remember_pass(folder_id, std::move(pass));
  return out;
}

// The members of each cluster whose image row still exists, read inside the
// write transaction: the vectors were read without holding a connection, and
// a file deleted meanwhile takes its row (and its place in a cluster) with
// it. A cluster left with fewer than two members is no cluster. The folder's
// ids are read once; a member outside them is looked up by itself.
Result<std::vector<std::vector<std::int64_t>>> existing_members(
    const Connection& connection, std::int64_t folder_id,
    const std::vector<std::vector<std::int64_t>>& clusters, std::size_t& vanished,
    ContextMap& context) {
  auto folder_ids = folder_image_ids(connection, folder_id, context);
  if (!folder_ids) return std::unexpected(folder_ids.error());
  auto exists = prepare(
      connection, "SELECT 1 FROM images WHERE id = ?", kWriteMethod, context,
      {"Failed to prepare image lookup statement",
       "Could not set up database operation to save similar images", kActionRetryOrRestart});
  if (!exists) return std::unexpected(exists.error());
  std::vector<std::vector<std::int64_t>> kept;
  for (const auto& cluster : clusters) {
    std::vector<std::int64_t> members;
    for (const std::int64_t image_id : cluster) {
      if (std::binary_search(folder_ids->begin(), folder_ids->end(), image_id)) {
        members.push_back(image_id);
        continue;
      }
      auto found = run_once(*exists, {image_id});
      if (!found) {
        context["current_image_id"] = std::to_string(image_id);
        return std::unexpected(
            to_app_error(found.error(), kWriteMethod, context,
                         "Failed to look up image ID " + std::to_string(image_id),
                         "Could not save a similar image record",
                         "Some similar images may not be properly grouped"));
      }
      if (*found) {
        members.push_back(image_id);
      } else {
        ++vanished;
      }
    }
    if (members.size() >= 2) kept.push_back(std::move(members));
  }
  return kept;
}

struct ClusterRow {
  std::int64_t cluster_id = 0;
  std::int64_t image_id = 0;
  bool operator==(const ClusterRow&) const = default;
};

// The folder's rows in id order: each row's id, and its cluster and image
// (nullopt where a value is not an integer, which no pass writes).
struct StoredRows {
  std::vector<std::int64_t> ids;
  std::vector<std::optional<ClusterRow>> rows;
};

Result<StoredRows> stored_rows(const Connection& connection, std::int64_t folder_id,
                               ContextMap& context) {
  auto query = prepare(connection,
                       "SELECT id, cluster_id, image_id FROM duplicate_items WHERE folder_id = ? "
                       "ORDER BY id",
                       kWriteMethod, context,
                       {"Failed to prepare duplicate items query",
                        "Could not set up database operation to save similar images",
                        kActionRetryOrRestart});
  if (!query) return std::unexpected(query.error());
  StoredRows stored;
  auto failed = [&](const DbFailure& failure) {
    return std::unexpected(to_app_error(failure, kWriteMethod, context,
                                        "Failed to read existing duplicate items",
                                        "Could not save a similar image record",
                                        kActionRetryOrRestart));
  };
  if (auto bound = query->bind_int64(1, folder_id); !bound) return failed(bound.error());
  while (true) {
    auto row = query->step();
    if (!row) return failed(row.error());
    if (!*row) return stored;
    sqlite3_stmt* raw = query->get();
    stored.ids.push_back(query->column_int64(0));
    const bool integers = sqlite3_column_type(raw, 1) == SQLITE_INTEGER &&
                          sqlite3_column_type(raw, 2) == SQLITE_INTEGER;
    stored.rows.push_back(integers ? std::optional(ClusterRow{query->column_int64(1),
                                                              query->column_int64(2)})
                                   : std::nullopt);
  }
}

// Makes the folder's rows, in id order, exactly `wanted`: the stored rows
// that already begin it stay, the rest are replaced. A pass that adds one
// photo usually changes nothing or the last clusters, so a library's rows
// are not all written again for it; new rows take ids above every kept one,
// so the order is the one a full rewrite would give.
Status replace_rows_after_common_start(const Connection& connection, std::int64_t folder_id,
                                       const std::vector<ClusterRow>& wanted,
                                       ContextMap& context) {
  auto stored = stored_rows(connection, folder_id, context);
  if (!stored) return std::unexpected(stored.error());
  std::size_t same = 0;
  while (same < wanted.size() && same < stored->rows.size() && stored->rows[same] == wanted[same])
    ++same;
  if (same < stored->rows.size()) {
    auto clear = prepare(connection, "DELETE FROM duplicate_items WHERE folder_id = ? AND id >= ?",
                         kWriteMethod, context,
                         {"Failed to prepare delete statement",
                          "Could not set up database operation to clear existing similar images",
                          kActionRetryOrRestart});
    if (!clear) return std::unexpected(clear.error());
    if (auto cleared = run_once(*clear, {folder_id, stored->ids[same]}); !cleared) {
      return std::unexpected(to_app_error(cleared.error(), kWriteMethod, context,
                                          "Failed to delete existing duplicate items",
                                          "Could not clear existing similar image records",
                                          "The database may be locked - try again later"));
    }
  }
  auto insert = prepare(
      connection, "INSERT INTO duplicate_items (folder_id, cluster_id, image_id) VALUES (?, ?, ?)",
      kWriteMethod, context,
      {"Failed to prepare insert statement",
       "Could not set up database operation to save similar images", kActionRetryOrRestart});
  if (!insert) return std::unexpected(insert.error());
  for (std::size_t i = same; i < wanted.size(); ++i) {
    const ClusterRow& row = wanted[i];
    auto ran = run_once(*insert, {folder_id, row.cluster_id, row.image_id});
    if (!ran) {
      context["current_cluster_id"] = std::to_string(row.cluster_id);
      context["current_image_id"] = std::to_string(row.image_id);
      return std::unexpected(
          to_app_error(ran.error(), kWriteMethod, context,
                       "Failed to insert duplicate item for image ID " +
                           std::to_string(row.image_id),
                       "Could not save a similar image record",
                       "Some similar images may not be properly grouped"));
    }
  }
  return {};
}

// Makes the folder's rows the clusters; `vanished` counts the members whose
// images were deleted since the vectors were read (left out).
Status write_clusters(std::int64_t folder_id,
                      const std::vector<std::vector<std::int64_t>>& found_clusters,
                      std::size_t& vanished, ContextMap& context) {
  static constexpr TransactionTexts kTexts =
      transaction_texts(kWriteMethod, "Could not begin updating similar image groups",
                        "Could not finalize the similar image grouping",
                        "The similar image analysis may not be fully saved");
  return write_in_transaction(kTexts, context, [&](const Connection& connection) -> Status {
    auto clusters = existing_members(connection, folder_id, found_clusters, vanished, context);
    if (!clusters) return std::unexpected(clusters.error());
    std::vector<ClusterRow> wanted;
    for (std::size_t i = 0; i < clusters->size(); ++i) {
      for (const std::int64_t image_id : (*clusters)[i]) {
        wanted.push_back({static_cast<std::int64_t>(i), image_id});
      }
    }
    return replace_rows_after_common_start(connection, folder_id, wanted, context);
  });
}

std::mutex read_hook_mutex;
std::function<void()> read_hook;

void run_read_hook() {
  std::function<void()> hook;
  {
    std::lock_guard lock(read_hook_mutex);
    hook = read_hook;
  }
  if (hook) hook();
}

// One pass: read, cluster, write. `vanished` counts the clustered images
// deleted before the write.
Status cluster_and_write(std::int64_t folder_id, std::size_t& vanished) {
  const auto started = Clock::now();
  ContextMap context{{"folder_id", std::to_string(folder_id)}};

  const auto read_started = Clock::now();
  auto found = cluster_folder(folder_id);
  if (!found) return std::unexpected(found.error());
  const auto& clusters = found->clusters;
  log_info(kLogSource, "Embedding clusters for folder " + std::to_string(folder_id) +
                           " updated in " + elapsed_since(read_started));
  log_info(kLogSource, "Embedding clusters for folder " + std::to_string(folder_id) + ": " +
                           std::to_string(found->clustered) + " of " +
                           std::to_string(found->total) + " images clustered, " +
                           std::to_string(found->kept_bytes >> 20) + " MB kept for the next pass");

  run_read_hook();
  std::size_t members = 0;
  for (const auto& cluster : clusters) members += cluster.size();
  context["cluster_count"] = std::to_string(clusters.size());
  context["total_clustered_images"] = std::to_string(members);
  if (auto written = write_clusters(folder_id, clusters, vanished, context); !written) {
    return written;
  }
  log_info(kLogSource, "Clusters for folder " + std::to_string(folder_id) + " updated in " +
                           elapsed_since(started));
  return {};
}

}  // namespace

void set_clusters_read_hook(std::function<void()> hook) {
  std::lock_guard lock(read_hook_mutex);
  read_hook = std::move(hook);
}

Status update_image_clusters(std::int64_t folder_id) {
  std::size_t vanished = 0;
  if (auto done = cluster_and_write(folder_id, vanished); !done || vanished == 0) return done;
  // A deleted image may have drawn others into its cluster: the clusters
  // are made once more without it. Should more vanish meanwhile, the rows
  // written stand (every member exists) until the next pass.
  log_info(kLogSource, std::to_string(vanished) + " clustered image(s) of folder " +
                           std::to_string(folder_id) +
                           " were deleted during the pass; clustering it again");
  vanished = 0;
  return cluster_and_write(folder_id, vanished);
}

}  // namespace quillory
