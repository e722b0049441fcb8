// list_folders, add_folder and refresh_folder.
#include <string>

#include "folders/commands.h"
#include "folders/detail/count_query.h"
#include "folders/detail/path_check.h"
#include "folders/folder_store.h"
#include "folders/folder_tasks.h"
#include "folders/library_roots.h"

namespace quillory {
namespace {

// Lists the library folders, adds one and restarts work on one, leaving the long work to
// background tasks. Adding runs in a fixed order: the path is checked, the row is inserted and
// committed, the change of library roots is noted, and then the task is started by the new row's
// id. The caller gets its answer without waiting for indexing, so the folder it receives is marked
// as processing. Every failure travels back as an error value that carries the command's arguments
// as context.
const char* flag(bool value) { return value ? "true" : "false"; }

// The duplicate check and the insertion share one write transaction, so two
// additions of the same path at the same moment cannot both pass the check.
Result<std::int64_t> insert_folder(const Connection& connection, const AddFolderArgs& args,
                                   const ContextMap& context) {
  // Generic over the failure because database failures and the plain text of the duplicate case
  // both pass through it.
  const auto fail = [&](const auto& failure, std::string_view dev, std::string_view display,
                        std::string_view action) {
    return std::unexpected(to_app_error(failure, "add_folder", context, dev, display, action));
  };
  auto transaction = Transaction::begin(connection);
  if (!transaction) {
    return fail(transaction.error(), "Failed to insert folder into database",
                "Could not add your folder to the database",
                "Check if you have write permissions and try again");
  }
  auto check = Statement::prepare(connection, "SELECT COUNT(*) FROM folders WHERE path = ?");
  if (!check) {
    return fail(check.error(), "Failed to prepare SQL statement to check existing folder",
                "Could not check if folder is already in the database", kActionRestartIfPersists);
  }
  auto count = query_int64(*check, {args.folder_path});
  if (!count) {
    return fail(count.error(), "Failed to check if folder already exists in database",
                "Could not verify if this folder is already being managed", kActionDatabaseCorrupt);
  }
  // Finding a row is no database failure, so a fixed text takes its place: with the path already
  // stored once the count is 1, and the function returns before the insert is prepared.
  if (*count > 0) {
    return fail(std::string_view("Duplicate folder"), "Folder already exists: " + args.folder_path,
                "This folder is already being managed by the application",
                "Choose a different folder or use the existing one");
  }
  auto insert = Statement::prepare(connection,
                                   "INSERT INTO folders (path, to_optimize, detect_faces, "
                                   "max_side_size) VALUES (?, ?, ?, ?) RETURNING id");
  if (!insert) {
    return fail(insert.error(), "Failed to prepare SQL statement to insert folder",
                "Could not set up the database operation to add your folder",
                kActionRestartIfPersists);
  }
  const auto insert_failed = [&](const DbFailure& failure) {
    return fail(failure, "Failed to insert folder into database",
                "Could not add your folder to the database",
                "Check if you have write permissions and try again");
  };
  // The values bind in the order of the column list, and RETURNING hands back the new id from the
  // insert itself, so no second query is needed.
  auto id = query_int64(
      *insert, {args.folder_path, args.to_optimize, args.detect_faces, args.max_side_size});
  if (!id) return insert_failed(id.error());
  // Run the statement to its end before committing.
  if (auto done = insert->step(); !done) return insert_failed(done.error());
  if (auto committed = transaction->commit(); !committed) return insert_failed(committed.error());
  return *id;
}

}  // namespace

Result<std::vector<Folder>> list_folders() { return list_folders_internal(); }

Result<Folder> add_folder(const AddFolderArgs& args) {
  const ContextMap context{{"folder_path", args.folder_path},
                           {"to_optimize", flag(args.to_optimize)},
                           {"detect_faces", flag(args.detect_faces)},
                           {"max_side_size", std::to_string(args.max_side_size)}};
  if (auto checked = check_folder_path(args.folder_path, "add_folder", context); !checked) {
    return std::unexpected(checked.error());
  }
  auto id = with_connection(
      [&](const Connection& connection) { return insert_folder(connection, args, context); });
  // Runs before the result is looked at, so the roots are noted as changed after a failed
  // insertion too.
  note_library_roots_changed();
  if (!id) return std::unexpected(id.error());
  // Must follow the commit inside insert_folder: the task receives only the id and other
  // connections cannot see the row earlier.
  spawn_add_folder_task(*id);

  Folder folder;
  folder.id = *id;
  folder.path = args.folder_path;
  folder.indexing_status = std::string(kStatusProcessing);
  // The insert names no check interval, so the row takes the column's default; this constant has
  // to agree with it, since the folder is built here and not read back.
  folder.check_interval = kDefaultCheckInterval;
  folder.to_optimize = args.to_optimize;
  folder.max_side_size = args.max_side_size;
  folder.detect_faces = args.detect_faces;
  return folder;
}

Status refresh_folder(std::int64_t folder_id) {
  auto folder = get_folder(folder_id);
  if (!folder) return std::unexpected(folder.error());
  // A folder already processing gets no second task, and the call still succeeds; an id that
  // cannot be read has returned its error above.
  if (folder->indexing_status != kStatusProcessing) spawn_refresh_folder_task(folder_id);
  return {};
}

}  // namespace quillory
