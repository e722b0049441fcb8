// The deletion commands of both kinds: the catalogue rows first, then the file.
//
// A file is never unlinked while another catalogued row still reaches it: a
// symbolic link indexed as a file, or the same folder seen through a bind
// mount, makes two rows of one file, and the duplicates page offers to keep
// one of them and delete the other. Such a delete is refused before anything
// changes, so rows and disk stay in step. Unlinking a symbolic link removes
// only the link, so a link row can go while its target stays catalogued.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>

#include "media/catalogue.h"

namespace quillory {
namespace {

Result<CataloguedFile> read_file_row(const MediaTables& tables, std::int64_t id,
                                     const std::string& method, const ContextMap& context,
                                     const CataloguedFileReader& read) {
  const std::string noun(tables.noun);
  // Its own connection, closed before the removal: a statement left on its
  // row keeps the read lock, and the removal needs the write lock.
  return with_connection([&](const Connection& connection) -> Result<CataloguedFile> {
    auto statement =
        Statement::prepare(connection, "SELECT " + std::string(tables.record_columns) + " FROM " +
                                           std::string(tables.table) + " WHERE id = ?");
    if (!statement) {
      return std::unexpected(
          to_app_error(statement.error(), method, context, "Failed to prepare database statement",
                       "Could not retrieve " + noun + " information", kActionRetryOrRestart));
    }
    auto row = run_once(*statement, {id});
    DbResult<CataloguedFile> file =
        !row ? std::unexpected(row.error())
             : (*row ? read(*statement)
                     : DbResult<CataloguedFile>(std::unexpected(DbFailure{0, "no such row"})));
    if (!file) {
      return std::unexpected(to_app_error(
          file.error(), method, context, "Failed to get " + noun + " with id " + std::to_string(id),
          "The " + noun + " you're trying to delete could not be found",
          "Please refresh the " + noun + " list and try again"));
    }
    return std::move(*file);
  });
}

// Every catalogued file of both kinds: a link named like a video may point at
// a photo, and the other way round.
constexpr std::string_view kEveryCataloguedFile =
    "SELECT 'images', id, path FROM images UNION ALL SELECT 'videos', id, path FROM videos";

// Whether resolving `path` link by link meets the object (device, inode)
// that unlink would remove: the path itself, one of its links, or the file
// they end at. A path that cannot be looked at for another reason than its
// absence counts as reaching it: it may, and nothing is lost by keeping.
bool reaches(std::filesystem::path path, const struct stat& object) {
  constexpr int kMaxLinks = 40;  // what the kernel follows before ELOOP
  for (int link = 0; link <= kMaxLinks; ++link) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return errno != ENOENT && errno != ENOTDIR;
    if (info.st_dev == object.st_dev && info.st_ino == object.st_ino) return true;
    if (!S_ISLNK(info.st_mode)) return false;
    std::error_code error;
    const std::filesystem::path target = std::filesystem::read_symlink(path, error);
    if (error) return true;
    // A relative target is taken from the directory holding the link, as the
    // kernel resolves it.
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return false;  // a loop: the kernel cannot resolve it either
}

// The path of another row whose file unlinking `file` would take away, if
// any. The row itself is left out, and so is the same path catalogued under
// a nested folder: that is the very file the user asked to delete.
Result<std::optional<std::string>> other_row_reaching(const MediaTables& tables, std::int64_t id,
                                                      const std::string& file) {
  struct stat object {};
  // Nothing there: the unlink will fail and say so.
  if (::lstat(file.c_str(), &object) != 0) return std::nullopt;
  return with_connection([&](const Connection& connection) -> Result<std::optional<std::string>> {
    auto statement = Statement::prepare(connection, kEveryCataloguedFile);
    if (!statement) return std::unexpected(database_operation_error(statement.error().text()));
    for (;;) {
      auto row = statement->step();
      if (!row) return std::unexpected(database_operation_error(row.error().text()));
      if (!*row) return std::nullopt;
      const bool same_row =
          statement->column_text(0) == tables.table && statement->column_int64(1) == id;
      std::optional<std::string> path = statement->column_text(2);
      if (same_row || !path || *path == file) continue;
      if (reaches(*path, object)) return path;
    }
  });
}

}  // namespace

Status delete_catalogued_media(const MediaTables& tables, std::int64_t id,
                               const CataloguedFileReader& read) {
  const std::string noun(tables.noun);
  const std::string method = "delete_" + noun;
  ContextMap context{{noun + "_id", std::to_string(id)}};
  auto file = read_file_row(tables, id, method, context, read);
  if (!file) return std::unexpected(file.error());
  context["path"] = file->path;
  context["folder_id"] = std::to_string(file->folder_id);
  auto other = other_row_reaching(tables, id, file->path);
  if (!other) return std::unexpected(other.error());
  if (*other) {
    return std::unexpected(
        to_app_error("the catalogued file " + **other + " resolves to it", method, context,
                     "Refused to remove file " + file->path,
                     "This " + noun + " is the same file as " + **other +
                         "; deleting it would delete that one too",
                     "Nothing was deleted. Delete " + **other + " first if neither should stay"));
  }
  if (auto removed = remove_catalogued_file(tables, file->path, file->folder_id); !removed) {
    return removed;
  }
  // unlink, not a recursive remove: only the file itself may go.
  if (::unlink(file->path.c_str()) != 0) {
    return std::unexpected(to_app_error(
        std::string_view(std::strerror(errno)), method, context,
        "Failed to remove file " + file->path, "Could not delete the " + noun + " file from disk",
        "Please check if the file exists and you have permission to delete it"));
  }
  return {};
}

}  // namespace quillory
