// Pieces shared by the initial scan and the periodic check (internal).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/db.h"
#include "core/error.h"
#include "core/types.h"

namespace quillory {

// Marks the folder "failed" and hands back `error`; a failure to mark it is
// returned instead.
Error fail_check(std::int64_t folder_id, Error error);

// The folder's path must exist; otherwise the check ends with "Folder path
// does not exist".
Status require_folder_path(const Folder& folder, std::string_view method_name,
                           const ContextMap& context);

// A root directory that is empty while the folder has rows is what an
// unmounted volume looks like: no row may be removed until it is back.
bool root_is_empty_directory(const std::string& root);

// Ends a check: "ready", last_checked_at on `connection`, then closes it.
Status finish_check(Connection connection, std::int64_t folder_id, std::string_view method_name,
                    const ContextMap& context);

// The text form of a path as the catalogue stores it, or nullopt for a name
// that is not valid UTF-8: paths travel as JSON text to the page and back
// into commands, so such a file could never be shown, opened or deleted by
// its real name. It is skipped instead (log_skipped_name says so).
std::optional<std::string> path_text(const std::filesystem::path& path);
void log_skipped_name(const std::filesystem::path& path);

}  // namespace quillory
