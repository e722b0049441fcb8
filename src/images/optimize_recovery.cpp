// A WebP that an optimisation killed before its row write left without a
// row takes the row still on its source.
//
// The optimiser publishes the WebP with its source's modification time,
// then moves the source into "_original" under its own name (or a numbered
// one), then writes the rows. A kill after the moves leaves a row on the
// source's path, whose file is gone, and the WebP beside it without one;
// the watcher or the next scan offers the WebP as a new file. It is that
// row's file when "_original" holds, under the source's name, the row's
// content with the WebP's modification time: the write the kill cut short
// is then made, instead of a new row that would part the picture from what
// the user made of it.
//
// Only rows whose path shares the WebP's name before its extension (or
// before a " (n)" the free-name search added) are looked at, through the
// (path, folder_id) index.
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <vector>

#include "core/file_gone.h"
#include "core/log.h"
#include "images/detail/image_tables.h"
#include "images/detail/optimize_steps.h"
#include "images/detail/optimized_rows.h"
#include "media/catalogue.h"
#include "media/real_directory.h"
#include "media/side_folders.h"
#include "media/staged_file.h"
#include "media/waiting_rows.h"

namespace quillory {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kMethod = "process_new_file";

// '/' follows '.' in every collation SQLite uses for text: the rows whose
// path begins with "<stem>." are those between the two. The folder is a
// filter (+): as a key it would send the planner through the folder's every
// row.
constexpr std::string_view kCandidatesSql =
    "SELECT id, path, hash FROM images WHERE path > ?1 AND path < ?2 AND +folder_id = ?3";
constexpr std::string_view kWaitingSql =
    "SELECT count(*) FROM images WHERE id = ? AND vanished_at IS NOT NULL";
constexpr std::string_view kTakeSql =
    "UPDATE images SET path = ?1, hash = ?2, image_modified_at = ?3, updated_at = "
    "CURRENT_TIMESTAMP, "
    "is_optimized = 1, file_size = ?4, file_modified_ns = ?5, file_device = ?6, file_inode = ?7, "
    "link_target = ?8, vanished_at = NULL WHERE id = ?9 AND path = ?10 AND folder_id = ?11 "
    "AND NOT EXISTS (SELECT 1 FROM images WHERE path = ?1 AND folder_id = ?11 "
    "AND vanished_at IS NULL)";
constexpr std::string_view kDisplay = "Could not update image information in database";

struct Candidate {
  std::int64_t id = 0;
  std::string path;
  std::string hash;
};

bool is_webp(const fs::path& path) {
  std::string extension = path.extension().string();
  for (char& c : extension) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return extension == ".webp";
}

// The names the source could have had: the WebP's stem, and without the
// " (n)" a taken name made it add.
std::vector<std::string> source_stems(const fs::path& webp) {
  std::string stem = webp.stem().string();
  std::vector<std::string> stems{stem};
  if (stem.ends_with(')')) {
    const auto open = stem.rfind(" (");
    if (open != std::string::npos && open + 3 < stem.size() &&
        std::all_of(stem.begin() + static_cast<long>(open) + 2, stem.end() - 1,
                    [](unsigned char c) { return std::isdigit(c); })) {
      stems.push_back(stem.substr(0, open));
    }
  }
  return stems;
}

Result<std::vector<Candidate>> candidates(const fs::path& webp, std::int64_t folder_id,
                                          const ContextMap& context) {
  return with_connection([&](const Connection& connection) -> Result<std::vector<Candidate>> {
    const ErrorTexts failed{"Failed to look for the record of an optimized image", kDisplay,
                            kActionRetryOrRestart};
    auto statement = prepare(connection, kCandidatesSql, kMethod, context, failed);
    if (!statement) return std::unexpected(statement.error());
    std::vector<Candidate> found;
    const std::string folder = webp.parent_path().string() + "/";
    for (const std::string& stem : source_stems(webp)) {
      if (auto bound =
              bind_values(*statement, {folder + stem + ".", folder + stem + "/", folder_id});
          !bound) {
        return std::unexpected(to_app_error(bound.error(), kMethod, context, failed));
      }
      for (;;) {
        auto row = statement->step();
        if (!row) return std::unexpected(to_app_error(row.error(), kMethod, context, failed));
        if (!*row) break;
        Candidate candidate{statement->column_int64(0), statement->column_text(1).value_or(""),
                            statement->column_text(2).value_or("")};
        // Its own name in the WebP's folder, of another file.
        if (candidate.path != webp.string() &&
            candidate.path.find('/', folder.size()) == std::string::npos) {
          found.push_back(std::move(candidate));
        }
      }
      if (auto reset = statement->reset(); !reset) {
        return std::unexpected(to_app_error(reset.error(), kMethod, context, failed));
      }
    }
    return found;
  });
}

// Whether "_original" beside the WebP keeps the candidate's picture as the
// optimiser leaves it: a regular file (never through a link) under the
// source's name or a numbered one, with the row's content and the WebP's
// modification time.
bool kept_in_original(const fs::path& webp, const struct stat& published,
                      const Candidate& candidate) {
  auto parent = open_directory(webp.parent_path());
  if (!parent) return false;
  auto original = open_real_subdirectory(parent->get(), kOriginalFolder);
  if (!original) return false;
  const fs::path source_name = fs::path(candidate.path).filename();
  for (int n = 1; n <= optimize_steps::kNameAttempts; ++n) {
    const std::string name = numbered_name(source_name, n).string();
    struct stat kept {};
    if (::fstatat(original->get(), name.c_str(), &kept, AT_SYMLINK_NOFOLLOW) != 0) return false;
    if (!S_ISREG(kept.st_mode) || kept.st_mtim.tv_sec != published.st_mtim.tv_sec ||
        kept.st_mtim.tv_nsec != published.st_mtim.tv_nsec) {
      continue;
    }
    auto hash = sha256_file_hex(webp.parent_path() / kOriginalFolder / name);
    if (hash && *hash == candidate.hash) return true;
  }
  return false;
}

// The write the kill cut short: the row takes the WebP, comes back into
// sight if it was set aside meanwhile (and is counted again), and drops
// its vector for post-processing to ask of the WebP. False when the row
// moved or the folder got a row on the WebP meanwhile.
Result<bool> take(const Candidate& candidate, const std::string& path, std::int64_t folder_id,
                  const StampedHash& hashed, std::int64_t modified, const ContextMap& context) {
  constexpr TransactionTexts kTexts = transaction_texts(
      kMethod, "Could not begin indexing operation", "Could not complete indexing operation",
      "The image may not have been properly indexed, please try again");
  const std::optional<FileStamp>& stamp = hashed.stamp;
  return write_in_transaction(kTexts, context, [&](const Connection& connection) -> Result<bool> {
    const StatementTexts texts{
        {"Failed to prepare image update statement", "Could not set up database operation",
         kActionRetryOrRestart},
        {"Failed to move the record of an optimized image", kDisplay, kActionRetryOrRestart}};
    auto waiting = query_int64(connection, kWaitingSql, {candidate.id});
    if (!waiting)
      return std::unexpected(to_app_error(waiting.error(), kMethod, context, texts.run));
    if (auto moved = execute(
            connection, kTakeSql,
            {path, hashed.hash, modified, stored_size_value(stamp), stored_modified_value(stamp),
             stored_device_value(stamp), stored_inode_value(stamp),
             link_target_value(hashed.link_target), candidate.id, candidate.path, folder_id},
            kMethod, context, texts);
        !moved) {
      return std::unexpected(moved.error());
    }
    if (connection.changes() == 0) return false;
    if (auto dropped = execute(connection, kDropVectorSql, {candidate.id}, kMethod, context, texts);
        !dropped) {
      return std::unexpected(dropped.error());
    }
    if (*waiting == 0) return true;
    // Back into its folder's counts; without a vector now, it is counted as
    // indexed again when post-processing stores the WebP's.
    if (auto counted =
            count_row(connection, image_tables(), candidate.id, folder_id, +1, kMethod, context);
        !counted) {
      return std::unexpected(counted.error());
    }
    return true;
  });
}

}  // namespace

Result<std::optional<std::int64_t>> take_stranded_row(const std::string& path,
                                                      std::int64_t folder_id,
                                                      const StampedHash& hashed,
                                                      const ContextMap& context) {
  const fs::path webp(path);
  if (!is_webp(webp)) return std::nullopt;
  auto found = candidates(webp, folder_id, context);
  if (!found) return std::unexpected(found.error());
  if (found->empty()) return std::nullopt;
  struct stat published {};
  if (::stat(path.c_str(), &published) != 0) return std::nullopt;
  for (const Candidate& candidate : *found) {
    // An optimisation of the source under way has not written its rows yet:
    // it does, or puts the source back, before the claim is let go, and the
    // row is then no candidate any more.
    const OptimizationClaim settled(candidate.path);
    if (!file_is_gone(candidate.path) || !kept_in_original(webp, published, candidate)) continue;
    auto taken = take(candidate, path, folder_id, hashed, published.st_mtim.tv_sec, context);
    if (!taken) return std::unexpected(taken.error());
    if (!*taken) continue;
    log_info("client_lib::images", "Optimized image recorded after an interrupted run: " +
                                       candidate.path + " -> " + path);
    return candidate.id;
  }
  return std::nullopt;
}

}  // namespace quillory
