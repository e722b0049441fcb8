#include "folders/detail/path_check.h"

#include <sys/stat.h>

#include <string>

namespace quillory {

Status check_folder_path(std::string_view path, std::string_view method_name,
                         const ContextMap& context) {
  constexpr std::string_view kDisplay = "The specified folder could not be found";
  constexpr std::string_view kAction = "Please verify the folder path and try again";
  const std::string text(path);
  if (text.empty() || text.front() != '/') {
    return std::unexpected(to_app_error("Path not absolute", method_name, context,
                                        "Folder path is not absolute: " + text, kDisplay, kAction));
  }
  struct stat st {};
  // A library is a directory: a file would put that one file (and, through
  // the page's local-file scope, whatever it names) into the catalogue.
  if (text.find('\0') != std::string::npos || ::stat(text.c_str(), &st) != 0 ||
      !S_ISDIR(st.st_mode)) {
    return std::unexpected(to_app_error("Path not found", method_name, context,
                                        "Folder path does not exist: " + text, kDisplay, kAction));
  }
  return {};
}

}  // namespace quillory
