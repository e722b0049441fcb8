// update_folder_settings: new settings and, when the path changed, the stored
// paths of the folder's files rewritten to the new location.
#include <string>

#include "folders/commands.h"
#include "folders/detail/count_query.h"
#include "folders/detail/path_check.h"
#include "folders/folder_tasks.h"
#include "folders/library_roots.h"

namespace quillory {
namespace {

constexpr std::string_view kMethod = "update_folder_settings";

// The prefix is compared as text, character for character: no LIKE, whose
// wildcards (% and _ are common in folder names) would match other paths.
// Only the folder's own rows are touched; re-imagined images follow through
// the images they were made from.
constexpr std::string_view kRewriteImages =
    "UPDATE images SET updated_at = CURRENT_TIMESTAMP, path = CASE "
    "WHEN substr(path, 1, length(?1)) = ?1 THEN ?2 || substr(path, length(?1) + 1) "
    "ELSE path END WHERE folder_id = ?3";
// Every video of the folder gets a new updated_at here, even one whose path lacks the old prefix
// and stays as it is, because the WHERE clause picks by folder alone. length and substr both count
// characters, so folder names outside ASCII are cut at the right place.
constexpr std::string_view kRewriteVideos =
    "UPDATE videos SET updated_at = CURRENT_TIMESTAMP, path = CASE "
    "WHEN substr(path, 1, length(?1)) = ?1 THEN ?2 || substr(path, length(?1) + 1) "
    "ELSE path END WHERE folder_id = ?3";
// Here the prefix test sits in the WHERE clause, so a generated image stored outside the old
// folder is not touched at all. The folder is found through image_id, which the earlier rewrite of
// the images' paths does not alter.
constexpr std::string_view kRewriteReimagines =
    "UPDATE reimagines SET generated_image_path = ?2 || substr(generated_image_path, "
    "length(?1) + 1) WHERE substr(generated_image_path, 1, length(?1)) = ?1 "
    "AND image_id IN (SELECT id FROM images WHERE folder_id = ?3)";

struct Prefixes {
  std::string old_prefix;
  std::string new_prefix;
};

// Both prefixes end in a separator so that a move of "/a/pics" cannot catch "/a/pics2/x.jpg". With
// a new path of "/b", the prefixes are "/a/pics/" and "/b/": the first 8 characters of
// "/a/pics/x.jpg" match, and "/b/" joined to the rest gives "/b/x.jpg".
Prefixes prefixes_for(const std::string& stored, const std::string& fresh) {
  // A backslash is chosen only when the stored path has backslashes and no slash: "C:\pics" gives
  // "C:\pics\", while "C:/pics" and a bare "pics" get a slash.
  const char separator =
      stored.find('/') != std::string::npos || stored.find('\\') == std::string::npos ? '/' : '\\';
  Prefixes result{stored, fresh};
  if (result.old_prefix.empty() || result.old_prefix.back() != separator) {
    result.old_prefix += separator;
  }
  // The new prefix is closed with a slash whatever separator the stored path used; one that
  // already ends in a slash is not given a second.
  if (result.new_prefix.empty() || result.new_prefix.back() != '/') result.new_prefix += '/';
  return result;
}

// One rewrite with the texts for its failure. run_step binds the same three values to every sql,
// so a new statement must use ?1 for the old prefix, ?2 for the new one and ?3 for the folder id.
struct Step {
  std::string_view sql;
  std::string_view dev;
  std::string_view display;
  std::string_view action;
};

constexpr Step kRewrites[] = {
    {kRewriteImages, "Failed to update image paths for folder",
     "Could not update image records after folder rename", "Please try again or re-add the folder"},
    {kRewriteVideos, "Failed to update video paths for folder",
     "Could not update video records after folder rename", "Please try again or re-add the folder"},
    {kRewriteReimagines, "Failed to update generated image paths",
     "Could not update generated image file locations", "Please try again or regenerate images"},
};

// Reads the path the folder has before the update. It shares the transaction of the writes, and a
// missing folder row ends the whole update here, before anything is written.
Result<std::string> read_stored_path(const Connection& connection,
                                     const UpdateFolderSettingsArgs& args,
                                     const ContextMap& context) {
  constexpr std::string_view kDisplay = "Could not read current folder path";
  auto statement = Statement::prepare(connection, "SELECT path FROM folders WHERE id = ?");
  if (!statement) {
    return std::unexpected(to_app_error(statement.error(), kMethod, context,
                                        "Failed to prepare folder path query", kDisplay,
                                        kActionRetryOrRestart));
  }
  auto row = run_once(*statement, {args.folder_id});
  std::optional<std::string> path;
  if (row && *row) path = statement->column_text(0);
  if (!path) {
    // Three outcomes leave the path unset and are told apart only in the error text: the query
    // failed, it gave no row, or the column held no text.
    const std::string failure = !row    ? row.error().text()
                                : !*row ? std::string("Query returned no rows")
                                        : std::string("Path is not text");
    return std::unexpected(to_app_error(failure, kMethod, context, "Failed to get folder path",
                                        kDisplay, kActionRetryOrRestart));
  }
  return std::move(*path);
}

Status run_step(const Connection& connection, const Step& step, const Prefixes& prefixes,
                std::int64_t folder_id, const ContextMap& context) {
  auto statement = Statement::prepare(connection, step.sql);
  // A failed prepare is turned into the same result type as a failed run, so one check below
  // reports both with the step's texts.
  auto ran = statement ? run_once(*statement, {prefixes.old_prefix, prefixes.new_prefix, folder_id})
                       : DbResult<bool>(std::unexpected(statement.error()));
  // Only an error counts as failure. The bool inside says whether a row came back, which an UPDATE
  // does not deliver, so a folder without files passes.
  if (!ran) {
    return std::unexpected(
        to_app_error(ran.error(), kMethod, context, step.dev, step.display, step.action));
  }
  return {};
}

// Overwrites the stored path along with the settings, so it has to run after read_stored_path;
// otherwise the old prefix would be lost.
Status store_settings(const Connection& connection, const UpdateFolderSettingsArgs& args,
                      const ContextMap& context) {
  auto statement = Statement::prepare(
      connection,
      "UPDATE folders SET to_optimize = ?, max_side_size = ?, path = ?, detect_faces = ?, "
      "non_repeating_groups = ? WHERE id = ?");
  auto ran = statement ? run_once(*statement,
                                  {args.to_optimize, args.max_side_size, args.folder_path,
                                   args.detect_faces, args.non_repeating_groups, args.folder_id})
                       : DbResult<bool>(std::unexpected(statement.error()));
  if (!ran) {
    return std::unexpected(to_app_error(ran.error(), kMethod, context,
                                        "Failed to update folder settings in database",
                                        "Could not save your optimization settings",
                                        "Check if the folder still exists and try again"));
  }
  return {};
}

// Returns whether the path changed.
Result<bool> apply_settings(const Connection& connection, const UpdateFolderSettingsArgs& args,
                            const ContextMap& context) {
  // One transaction spans the read, the rewrites and the settings, and commit is reached only when
  // each of them succeeded, so file paths and folder path change together.
  auto transaction = Transaction::begin(connection);
  if (!transaction) {
    return std::unexpected(
        to_app_error(transaction.error(), kMethod, context, "Failed to start database transaction",
                     "Could not begin updating folder settings", kActionRetryOrRestart));
  }
  auto stored = read_stored_path(connection, args, context);
  if (!stored) return std::unexpected(stored.error());
  // The comparison is exact text: "/a/pics" against "/a/pics/" counts as moved. Both prefixes are
  // then "/a/pics/", so the rewrites leave the paths as they were, but the watcher is still
  // restarted.
  const bool moved = *stored != args.folder_path;
  if (moved) {
    const Prefixes prefixes = prefixes_for(*stored, args.folder_path);
    for (const Step& step : kRewrites) {
      if (auto done = run_step(connection, step, prefixes, args.folder_id, context); !done) {
        return std::unexpected(done.error());
      }
    }
  }
  if (auto saved = store_settings(connection, args, context); !saved) {
    return std::unexpected(saved.error());
  }
  if (auto committed = transaction->commit(); !committed) {
    return std::unexpected(to_app_error(committed.error(), kMethod, context,
                                        "Failed to commit database transaction",
                                        "Could not finalize the folder settings update",
                                        "The folder settings may not be fully saved"));
  }
  return moved;
}

}  // namespace

Status update_folder_settings(const UpdateFolderSettingsArgs& args) {
  const ContextMap context{{"folder_id", std::to_string(args.folder_id)},
                           {"to_optimize", args.to_optimize ? "true" : "false"},
                           {"max_side_size", std::to_string(args.max_side_size)},
                           {"folder_path", args.folder_path},
                           {"detect_faces", args.detect_faces ? "true" : "false"},
                           {"non_repeating_groups", args.non_repeating_groups ? "true" : "false"}};
  // A rejected path returns before a connection is asked for, so nothing is written and the
  // library roots are not notified.
  if (auto checked = check_folder_path(args.folder_path, kMethod, context); !checked) {
    return checked;
  }
  // The watcher restart below passes only the folder id, so the new path has to be committed
  // first; it is by the time this call returns a value.
  auto moved = with_connection(
      [&](const Connection& connection) { return apply_settings(connection, args, context); });
  // Called before the result is examined, so it also runs when the update failed.
  note_library_roots_changed();
  if (!moved) return std::unexpected(moved.error());
  // A running watcher would keep following the old location.
  if (*moved) restart_folder_watcher(args.folder_id);
  return {};
}

}  // namespace quillory
