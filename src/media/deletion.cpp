// The deletion commands of both kinds: the catalogue rows first, then the file.
#include <unistd.h>

#include <cerrno>
#include <cstring>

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
