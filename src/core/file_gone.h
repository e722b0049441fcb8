// Telling a file that is gone from one that cannot be read.
//
// A watched library changes under the catalogue all the time: a file renamed,
// moved or deleted between the moment it was seen and the moment it is read
// is the normal case, not a fault. Only what stat calls gone counts (ENOENT,
// ENOTDIR); a path that cannot be looked at for another reason (permissions,
// a link loop, I/O) is not gone, so nothing is removed on its account.
//
// Thread-safety: reentrant.
#pragma once

#include <string_view>

#include "core/error.h"

namespace quillory {

// True only when stat says the path does not exist (a component is missing
// or is not a directory).
bool file_is_gone(std::string_view path);

// The Error of a failure that only files gone since they were seen caused:
// `note` is written as one info line "[method_name] <note>", never as an
// error line.
Error vanished_file_error(std::string_view note, std::string_view method_name,
                          std::string_view display_message, std::string_view action);

// to_app_error for a failure to open or read `path`. When the file is gone,
// the failure is written as one info line "[method_name] File vanished before
// it could be read: <path>" instead of an error line; the Error is the same.
Error file_read_error(std::string_view path, std::string_view failure, std::string_view method_name,
                      ContextMap context, std::string_view dev_message,
                      std::string_view display_message, std::string_view action);

}  // namespace quillory
