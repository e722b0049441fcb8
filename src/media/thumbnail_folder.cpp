#include "media/thumbnail_folder.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <utility>

namespace quillory {

// O_PATH needs only search permission, as a stat through the folder does, so
// a folder that can be searched but not read still answers.
ThumbnailFolder::ThumbnailFolder(std::string dir)
    : dir_fd_(::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)), prefix_(std::move(dir)) {
  prefix_.push_back('/');
}

std::optional<std::string> ThumbnailFolder::existing(std::string_view file_name) const {
  if (!dir_fd_.valid()) return std::nullopt;
  const std::string name(file_name);  // short names stay in the string's own buffer
  struct stat info {};
  if (::fstatat(dir_fd_.get(), name.c_str(), &info, 0) != 0) return std::nullopt;
  return prefix_ + name;
}

}  // namespace quillory
