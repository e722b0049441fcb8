// The deletion commands of both kinds: the catalogue rows first, then the file.
//
// A file is never unlinked while another catalogued row still reaches it: a
// symbolic link indexed as a file, or the same folder seen through a linked
// folder or a bind mount, makes two rows of one file, and the duplicates page
// offers to keep one of them and delete the other. Such a delete is refused
// before anything changes, so rows and disk stay in step. Unlinking removes
// one directory entry: a link row can go while its target stays catalogued,
// and one name of a hard link can go while the other keeps the picture.
//
// Only rows that could be the same file are looked at, found through
// indexes: those with this file's content hash, those whose file was this
// device and inode when they were written, and those whose path went through
// a symbolic link to this entry (or, for a link, to where it leads). An
// edit that writes a new file changes the hash and the inode, not the
// links, so a link row whose hash is behind is still found; each one is
// resolved anew before it counts. A delete costs the same in a large library
// as in a small one, and never waits on an unrelated path (a hung network
// mount). A row whose path cannot be looked at is not the same file: keeping
// every file then would make one unreadable folder block every delete.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "core/log.h"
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

// The rows of both kinds that could show the file: of its content hash (a
// link indexed as a file, a folder seen twice, a hard link or a byte copy
// all hash alike), of its device and inode (?2, ?3) when they were written,
// at its real path (?4), or whose path led through a link to its real path
// or to where it leads (?4, ?5). Each part is one index look-up; a link
// named like a video may point at a photo, and the other way round.
constexpr std::string_view kRowsThatCouldReach =
    "SELECT 'images', id, path FROM images WHERE hash = ?1 "
    "UNION SELECT 'images', id, path FROM images WHERE file_inode = ?2 AND file_device = ?3 "
    "UNION SELECT 'images', id, path FROM images WHERE path = ?4 "
    "UNION SELECT 'images', id, path FROM images WHERE link_target = ?4 "
    "UNION SELECT 'images', id, path FROM images WHERE link_target = ?5 "
    "UNION SELECT 'videos', id, path FROM videos WHERE hash = ?1 "
    "UNION SELECT 'videos', id, path FROM videos WHERE file_inode = ?2 AND file_device = ?3 "
    "UNION SELECT 'videos', id, path FROM videos WHERE path = ?4 "
    "UNION SELECT 'videos', id, path FROM videos WHERE link_target = ?4 "
    "UNION SELECT 'videos', id, path FROM videos WHERE link_target = ?5";

// What the candidate rows are looked up by.
struct FileKeys {
  std::string hash;
  std::optional<FileStamp> object;        // what the path leads to, links followed
  std::optional<std::string> real_entry;  // the entry's real path (its own name kept)
  std::optional<std::string> link_end;    // for a link: where it leads
};

struct OtherRow {
  std::string table;
  std::int64_t id = 0;
  std::string path;
};

// The directory entry that unlink would remove: the object it names and the
// directory holding it, both as the kernel identifies them.
struct DirectoryEntry {
  struct stat object {};
  struct stat directory {};
  std::filesystem::path name;
};

bool same_object(const struct stat& a, const struct stat& b) {
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// How another row's path reaches the entry a delete would remove.
enum class Reach { never, same_entry, through_link };

// Follows `path` link by link until it ends and tells whether one of its
// steps is the entry itself: the path at once (the entry under another path,
// through a linked folder or a bind mount) or a link on the way. Another
// name of the same object (a hard link) is another entry: the picture stays
// there. A step that cannot be looked at is not taken for the entry; it is
// logged once and the walk ends.
Reach reach_of(std::filesystem::path path, const DirectoryEntry& entry,
               std::string_view log_target) {
  const auto unreadable = [&](const std::filesystem::path& step, int error) {
    if (error == ENOENT || error == ENOTDIR) return Reach::never;  // gone: it reaches nothing
    log_warn(log_target, "Could not look at " + step.string() +
                             " while checking what a delete would take with it: " +
                             std::strerror(error) + "; it is not taken for the same file");
    return Reach::never;
  };
  constexpr int kMaxLinks = 40;  // what the kernel follows before ELOOP
  for (int link = 0; link <= kMaxLinks; ++link) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return unreadable(path, errno);
    if (same_object(info, entry.object) && path.filename() == entry.name) {
      struct stat directory {};
      if (::stat(path.parent_path().c_str(), &directory) != 0) {
        return unreadable(path.parent_path(), errno);
      }
      if (same_object(directory, entry.directory)) {
        return link == 0 ? Reach::same_entry : Reach::through_link;
      }
    }
    if (!S_ISLNK(info.st_mode)) return Reach::never;
    std::error_code error;
    const std::filesystem::path target = std::filesystem::read_symlink(path, error);
    if (error) return unreadable(path, error.value());
    // A relative target is taken from the directory holding the link, as the
    // kernel resolves it.
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return Reach::never;  // a loop: the kernel cannot resolve it either
}

FileKeys keys_of(const CataloguedFile& file, const DirectoryEntry& entry) {
  const std::filesystem::path path(file.path);
  FileKeys keys{.hash = file.hash, .object = read_file_stamp(file.path)};
  const std::string directory = path.parent_path().string();
  if (auto real = link_target_of(directory)) {
    keys.real_entry = (std::filesystem::path(*real) / entry.name).string();
  } else {
    keys.real_entry = file.path;
  }
  if (S_ISLNK(entry.object.st_mode)) keys.link_end = link_target_of(file.path);
  return keys;
}

Result<std::vector<OtherRow>> rows_that_could_reach(const FileKeys& keys) {
  return with_connection([&](const Connection& connection) -> Result<std::vector<OtherRow>> {
    auto statement = Statement::prepare(connection, kRowsThatCouldReach);
    if (!statement) return std::unexpected(database_operation_error(statement.error().text()));
    if (auto bound = bind_values(
            *statement,
            {keys.hash, stored_inode_value(keys.object), stored_device_value(keys.object),
             link_target_value(keys.real_entry), link_target_value(keys.link_end)});
        !bound) {
      return std::unexpected(database_operation_error(bound.error().text()));
    }
    std::vector<OtherRow> rows;
    for (;;) {
      auto row = statement->step();
      if (!row) return std::unexpected(database_operation_error(row.error().text()));
      if (!*row) return rows;
      std::optional<std::string> path = statement->column_text(2);
      if (!path) continue;
      rows.push_back(
          {statement->column_text(0).value_or(""), statement->column_int64(1), std::move(*path)});
    }
  });
}

}  // namespace

Result<std::optional<SharedFile>> row_sharing_file(const MediaTables& tables, std::int64_t id,
                                                   const CataloguedFile& file) {
  const std::filesystem::path path(file.path);
  DirectoryEntry entry{.name = path.filename()};
  // Nothing there: the unlink will fail and say so.
  if (::lstat(path.c_str(), &entry.object) != 0) return std::nullopt;
  if (::stat(path.parent_path().c_str(), &entry.directory) != 0) return std::nullopt;
  // The rows are read first and the connection closed: no read lock is held
  // while the file system is asked, however long it takes to answer.
  auto rows = rows_that_could_reach(keys_of(file, entry));
  if (!rows) return std::unexpected(rows.error());
  for (const OtherRow& row : *rows) {
    // The row itself, and the same path catalogued under a nested folder:
    // that is the very file the user asked to delete.
    if ((row.table == tables.table && row.id == id) || row.path == file.path) continue;
    const Reach reach = reach_of(row.path, entry, tables.log_target);
    if (reach != Reach::never) return SharedFile{row.path, reach == Reach::through_link};
  }
  return std::nullopt;
}

namespace {

// The refusal when another row's file would go with this one.
Error refusal(const MediaTables& tables, const std::string& method, const ContextMap& context,
              const std::string& path, const SharedFile& other) {
  const std::string noun(tables.noun);
  // Deleting a link row removes only the link, so that way out exists; the
  // same entry under another path (a linked folder, a bind mount) is refused
  // from both sides.
  const std::string way_out =
      other.through_link ? "Delete " + other.path + " first if neither should stay"
                         : "Both paths lead to one file, so it cannot be deleted for one of "
                           "them alone";
  return to_app_error("the catalogued file " + other.path + " resolves to it", method, context,
                      "Refused to remove file " + path,
                      "This " + noun + " is the same file as " + other.path +
                          "; deleting it would delete that one too",
                      "Nothing was deleted. " + way_out);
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
  auto other = row_sharing_file(tables, id, *file);
  if (!other) return std::unexpected(other.error());
  if (*other) return std::unexpected(refusal(tables, method, context, file->path, **other));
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
