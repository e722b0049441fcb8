#include "media/thumbnail_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <utility>

#include "core/paths.h"
#include "media/real_directory.h"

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

void remove_thumbnail(std::string_view file_name) {
  const std::string name(file_name);
  if (name.empty() || name.find('/') != std::string::npos) return;
  auto data_dir = open_directory(app_data_dir());
  if (!data_dir) return;
  auto thumbnails = open_real_subdirectory(data_dir->get(), "thumbnails");
  if (!thumbnails) return;
  struct stat info {};
  if (::fstatat(thumbnails->get(), name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(info.st_mode)) {
    return;
  }
  (void)::unlinkat(thumbnails->get(), name.c_str(), 0);
}

}  // namespace quillory
