#include "folders/detail/vanished_rows.h"

#include <dirent.h>
#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/db.h"
#include "core/file_gone.h"
#include "core/log.h"
#include "folders/detail/check_common.h"
#include "folders/detail/count_query.h"
#include "folders/detail/media_ops.h"
#include "folders/detail/mount_points.h"
#include "folders/detail/rows_aside.h"

namespace quillory {
namespace {

struct Candidates {
  std::vector<VanishedRow> images;
  std::vector<VanishedRow> videos;
  bool empty() const { return images.empty() && videos.empty(); }
};

// One table's rows of the folder, optionally only those whose path begins
// with `prefix`: a range on the text ("dir/" up to "dir0", '0' being the
// byte after '/'), read through the path index ("+folder_id" keeps the
// planner off the folder index, which would visit every row of the folder).
Result<std::vector<VanishedRow>> rows_of(const Connection& connection, bool image,
                                         std::int64_t folder_id,
                                         const std::optional<std::string>& prefix) {
  const std::string_view columns = image ? "id, path, hash, is_optimized" : "id, path, hash, 0";
  const std::string sql =
      "SELECT " + std::string(columns) + " FROM " + (image ? "images" : "videos") +
      (prefix ? " WHERE +folder_id = ? AND path > ? AND path < ?" : " WHERE folder_id = ?") +
      " AND vanished_at IS NULL";
  auto statement = Statement::prepare(connection, sql);
  if (!statement) return std::unexpected(database_operation_error(statement.error().text()));
  const std::string upper = prefix ? prefix->substr(0, prefix->size() - 1) + "0" : "";
  std::vector<SqlValue> values{folder_id};
  if (prefix) {
    values.emplace_back(*prefix);
    values.emplace_back(upper);
  }
  if (auto bound = bind_values(*statement, values); !bound) {
    return std::unexpected(database_operation_error(bound.error().text()));
  }
  std::vector<VanishedRow> rows;
  for (;;) {
    auto row = statement->step();
    if (!row) return std::unexpected(database_operation_error(row.error().text()));
    if (!*row) break;
    auto path = statement->column_text(1);
    if (!path) continue;
    rows.push_back({image, statement->column_int64(0), std::move(*path),
                    statement->column_text(2).value_or(""), statement->column_int64(3) != 0,
                    folder_id});
  }
  return rows;
}

Result<Candidates> candidates(std::int64_t folder_id, const std::optional<std::string>& prefix) {
  return with_connection([&](const Connection& connection) -> Result<Candidates> {
    Candidates found;
    auto images = rows_of(connection, true, folder_id, prefix);
    if (!images) return std::unexpected(images.error());
    auto videos = rows_of(connection, false, folder_id, prefix);
    if (!videos) return std::unexpected(videos.error());
    found.images = std::move(*images);
    found.videos = std::move(*videos);
    return found;
  });
}

// A directory's entries by name, with the type the listing gives.
using Listing = std::unordered_map<std::string, unsigned char>;

// nullopt when the directory cannot be listed (its rows are then stat'ed).
std::optional<Listing> list_directory(const std::string& directory) {
  if (directory.find('\0') != std::string::npos) return std::nullopt;
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(directory.c_str()), ::closedir);
  if (!dir) return std::nullopt;
  Listing names;
  while (const dirent* entry = ::readdir(dir.get())) names.emplace(entry->d_name, entry->d_type);
  return names;
}

// A directory with fewer rows below it than this is cheaper to ask about
// path by path than to list whole.
constexpr std::size_t kRowsWorthAListing = 64;

// Which paths certainly still exist: named in their directory's listing as
// something other than a link (a link's target may be gone; an entry of
// unknown type may be one). One listing per directory replaces a path
// look-up per row, which cost a large library most of its periodic check.
// The others are left to file_is_gone, so the rule stays stat's.
std::vector<bool> listed_as_present(const std::vector<VanishedRow>& rows) {
  std::unordered_map<std::string_view, std::vector<std::size_t>> by_directory;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::string_view path = rows[i].path;
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos || slash == 0) continue;
    by_directory[path.substr(0, slash)].push_back(i);
  }
  std::vector<bool> present(rows.size(), false);
  for (const auto& [directory, indexes] : by_directory) {
    if (indexes.size() < kRowsWorthAListing) continue;
    const auto listing = list_directory(std::string(directory));
    if (!listing) continue;
    for (const std::size_t i : indexes) {
      const auto found = listing->find(rows[i].path.substr(directory.size() + 1));
      present[i] =
          found != listing->end() && found->second != DT_LNK && found->second != DT_UNKNOWN;
    }
  }
  return present;
}

// The rows whose files are gone, and not only away on an unmounted disk.
std::vector<VanishedRow> gone(std::vector<VanishedRow> rows, UnmountedDisks& away) {
  const std::vector<bool> present = listed_as_present(rows);
  std::vector<VanishedRow> found;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!present[i] && file_is_gone(rows[i].path) && !away.holds(rows[i].path)) {
      found.push_back(std::move(rows[i]));
    }
  }
  return found;
}

bool root_exists(const Folder& folder) {
  struct stat st {};
  return folder.path.find('\0') == std::string::npos && ::stat(folder.path.c_str(), &st) == 0;
}

}  // namespace

Result<std::vector<VanishedRow>> vanished_rows_below(const Folder& folder,
                                                     const std::string& directory) {
  // With the root gone every path below it looks gone too: that is the
  // checks' case ("failed", nothing touched), not a vanished directory.
  if (!root_exists(folder)) return std::vector<VanishedRow>{};
  auto found = candidates(folder.id, directory + "/");
  if (!found) return std::unexpected(found.error());
  UnmountedDisks away(folder.path, folder.id);
  std::vector<VanishedRow> rows = gone(std::move(found->images), away);
  for (VanishedRow& row : gone(std::move(found->videos), away)) rows.push_back(std::move(row));
  return rows;
}

Result<std::size_t> set_aside_vanished_rows(const Folder& folder) {
  if (!root_exists(folder)) return 0;
  auto found = candidates(folder.id, std::nullopt);
  if (!found) return std::unexpected(found.error());
  if (found->empty()) return rows_aside::remove_expired(folder.id);
  if (root_is_empty_directory(folder.path)) {
    log_warn(kFoldersLog,
             "Folder '" + folder.path + "' is empty while files are indexed; their rows are kept");
    return 0;
  }
  UnmountedDisks away(folder.path, folder.id);
  rows_aside::keep(gone(std::move(found->images), away));
  rows_aside::keep(gone(std::move(found->videos), away));
  return rows_aside::remove_expired(folder.id);
}

}  // namespace quillory
