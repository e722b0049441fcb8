/*
 * Holds the steps that open, end or fail a folder check, and the path tests made along the way.
 * require_folder_path only looks at the disk, while finish_check and fail_check write the status.
 * finish_check itself turns to fail_check when "ready" cannot be stored.
 */
#include "folders/detail/check_common.h"

#include <sys/stat.h>

#include "core/log.h"
#include "core/utf8.h"
#include "folders/detail/count_query.h"
#include "folders/folder_store.h"

namespace quillory {

Error fail_check(std::int64_t folder_id, Error error) {
  if (auto marked = update_folder_status(folder_id, kStatusFailed); !marked) return marked.error();
  return error;
}

Status require_folder_path(const Folder& folder, std::string_view method_name,
                           const ContextMap& context) {
  struct stat st {};
  // c_str() ends at the first NUL, so a path containing one could make stat find a different,
  // shorter path; it counts as not found.
  if (folder.path.find('\0') == std::string::npos && ::stat(folder.path.c_str(), &st) == 0) {
    return {};
  }
  return std::unexpected(to_app_error(
      "Path not found", method_name, context, "Folder path does not exist",
      "The specified folder could not be found", "Please verify the folder path and try again"));
}

bool root_is_empty_directory(const std::string& root) {
  std::error_code ec;
  if (!std::filesystem::is_directory(root, ec)) return false;
  std::filesystem::directory_iterator it(root, ec);
  // A failed open also yields the end iterator, so ec is tested first: an unreadable directory is
  // not taken for an empty one.
  return !ec && it == std::filesystem::directory_iterator();
}

Status finish_check(Connection connection, std::int64_t folder_id, std::string_view method_name,
                    const ContextMap& context) {
  if (auto ready = update_folder_status(folder_id, kStatusReady); !ready) {
    return std::unexpected(fail_check(folder_id, ready.error()));
  }
  if (auto stamped = update_last_checked_at(connection, folder_id, method_name, context);
      !stamped) {
    return stamped;
  }
  return close_database(std::move(connection));
}

std::optional<std::string> path_text(const std::filesystem::path& path) {
  if (!is_valid_utf8(path.native())) return std::nullopt;
  return path.native();
}

void log_skipped_name(const std::filesystem::path& path) {
  log_warn(kFoldersLog,
           "Skipping a file whose name is not valid UTF-8 (paths are kept and shown as text): " +
               quoted_with_escapes(path.native()));
}

}  // namespace quillory
