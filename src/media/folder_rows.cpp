/*
 * Reads folder rows strictly, one by id or all of them, through one shared column list. Each
 * current row passes through read_folder_row, where StrictRow notes any column of the wrong type,
 * and a single check at the end accepts or refuses the row. The query functions turn database
 * failures into Errors with their own texts, and the two public functions run them inside
 * with_connection.
 */
#include "media/folder_rows.h"

#include <sqlite3.h>

#include <string>

#include "core/db.h"
#include "core/utf8.h"

namespace quillory {
namespace {

// read_folder_row reads these by position, 0 to 10, so a change of order here needs the same
// change there. The text ends after the table name so that query_folder can append its WHERE
// clause.
constexpr std::string_view kFolderColumns =
    "SELECT id, path, indexing_status, indexed_count, check_interval, to_optimize, "
    "max_side_size, images_count, videos_count, detect_faces, non_repeating_groups FROM folders";

// A column must hold exactly the storage class it is read as: a NULL or a
// mistyped value fails the read instead of taking a default.
class StrictRow {
 public:
  // Reads whichever row the statement stands on, through a reference: the statement must outlive
  // this object and must not be stepped while the row is read.
  explicit StrictRow(const Statement& statement) : statement_(statement) {}
  bool ok() const { return ok_; }

  // A mismatch is noted, not reported at once, and SQLite's converted value is still returned: the
  // text '7' gives 7 here but makes ok() false. Values mean nothing until ok() has been checked.
  std::int64_t integer(int index) {
    if (sqlite3_column_type(statement_.get(), index) != SQLITE_INTEGER) ok_ = false;
    return statement_.column_int64(index);
  }
  // Any integer other than 0 counts as true; NULL fails the row through integer().
  bool boolean(int index) { return integer(index) != 0; }
  std::string text(int index) {
    auto value = statement_.column_text(index);
    // The check for a missing value comes before the UTF-8 check, which dereferences it.
    if (sqlite3_column_type(statement_.get(), index) != SQLITE_TEXT || !value ||
        !is_valid_utf8(*value)) {
      ok_ = false;
      return {};
    }
    return std::move(*value);
  }

 private:
  const Statement& statement_;
  // Once false it stays false, so one look after the last column covers the whole row.
  bool ok_ = true;
};

DbResult<Folder> read_folder_row(const Statement& statement) {
  StrictRow row(statement);
  Folder folder;
  folder.id = row.integer(0);
  folder.path = row.text(1);
  folder.indexing_status = row.text(2);
  folder.indexed_count = row.integer(3);
  folder.check_interval = row.integer(4);
  folder.to_optimize = row.boolean(5);
  folder.max_side_size = row.integer(6);
  folder.images_count = row.integer(7);
  folder.videos_count = row.integer(8);
  folder.detect_faces = row.boolean(9);
  folder.non_repeating_groups = row.boolean(10);
  // The half-filled folder is dropped here, and the failure does not say which column was at
  // fault.
  if (!row.ok()) {
    return std::unexpected(DbFailure{SQLITE_MISMATCH, "Invalid column type in folder row"});
  }
  return folder;
}

Result<Folder> query_folder(const Connection& connection, std::int64_t folder_id,
                            const ContextMap& context) {
  auto statement = Statement::prepare(connection, std::string(kFolderColumns) + " WHERE id = ?");
  if (!statement) {
    return std::unexpected(to_app_error(
        statement.error(), "get_folder", context, "Failed to prepare database statement",
        "Could not set up query to get folder information", kActionRetryOrRestart));
  }
  // A failed query, a missing row and a damaged row share these texts; they differ just in the
  // underlying failure passed in.
  const auto not_found = [&](std::string_view failure) {
    return std::unexpected(
        to_app_error(failure, "get_folder", context,
                     "Failed to find folder with id " + std::to_string(folder_id),
                     "Could not find the requested folder", kActionRetryOrRestart));
  };
  auto row = run_once(*statement, {folder_id});
  if (!row) return not_found(row.error().text());
  // A step that succeeds without a row means that no folder has this id, which is an error here,
  // whereas an empty list is a valid answer in query_all_folders.
  if (!*row) return not_found("Query returned no rows");
  auto folder = read_folder_row(*statement);
  if (!folder) return not_found(folder.error().text());
  return std::move(*folder);
}

// One unreadable row fails the whole list instead of being left out, so a caller never takes a
// partial list for the full set of folders. The query has no ORDER BY, so the order of the result
// is not promised.
Result<std::vector<Folder>> query_all_folders(const Connection& connection) {
  auto statement = Statement::prepare(connection, kFolderColumns);
  if (!statement) {
    return std::unexpected(to_app_error(statement.error(), "list_folders_internal", {},
                                        "Failed to prepare SQL statement to list folders",
                                        "Could not set up the query to retrieve your folders",
                                        kActionRestartIfPersists));
  }
  const auto unreadable = [](std::string_view failure) {
    return std::unexpected(to_app_error(
        failure, "list_folders_internal", {}, "Failed to process folder data from database",
        "Could not read some folder information correctly", kActionRestartIfPersists));
  };
  std::vector<Folder> folders;
  for (;;) {
    auto row = statement->step();
    if (!row) return unreadable(row.error().text());
    if (!*row) return folders;
    auto folder = read_folder_row(*statement);
    if (!folder) return unreadable(folder.error().text());
    folders.push_back(std::move(*folder));
  }
}

}  // namespace

Result<Folder> get_folder(std::int64_t folder_id) {
  // Built outside the lambda because query_folder attaches it to each of its errors.
  const ContextMap context{{"folder_id", std::to_string(folder_id)}};
  return with_connection([&](const Connection& c) { return query_folder(c, folder_id, context); });
}

Result<std::vector<Folder>> list_folders_internal() { return with_connection(query_all_folders); }

}  // namespace quillory
