/*
 * Separates files that have disappeared from those that merely cannot be read: the former are
 * logged as info, the latter go through to_app_error. Either way the caller gets the same
 * user-facing Error.
 */
#include "core/file_gone.h"

#include <sys/stat.h>

#include <cerrno>
#include <string>

#include "core/log.h"

namespace quillory {

bool file_is_gone(std::string_view path) {
  const std::string text(path);
  // A name holding NUL cannot be asked about: nothing is known of it.
  if (text.find('\0') != std::string::npos) return false;
  struct stat st {};
  if (::stat(text.c_str(), &st) == 0) return false;
  // ENOTDIR means a parent in the path is not a directory; other errors, such as EACCES, leave
  // existence unknown and count as not gone.
  return errno == ENOENT || errno == ENOTDIR;
}

Error file_read_error(std::string_view path, std::string_view failure, std::string_view method_name,
                      ContextMap context, std::string_view dev_message,
                      std::string_view display_message, std::string_view action) {
  if (!file_is_gone(path)) {
    return to_app_error(failure, method_name, std::move(context), dev_message, display_message,
                        action);
  }
  // The failure text, context and dev_message are dropped on this branch; the log line carries the
  // path instead.
  return vanished_file_error("File vanished before it could be read: " + std::string(path),
                             method_name, display_message, action);
}

Error vanished_file_error(std::string_view note, std::string_view method_name,
                          std::string_view display_message, std::string_view action) {
  log_info("client_lib::types", "[" + std::string(method_name) + "] " + std::string(note));
  return Error{std::string(method_name), std::string(display_message), std::string(action)};
}

}  // namespace quillory
