/*
 * Makes a path absolute against the current directory, returning it unchanged when it is empty,
 * already absolute or cannot be resolved.
 */
#include "videos/detail/video_paths.h"

#include <filesystem>
#include <system_error>

namespace quillory {

std::string absolute_media_path(std::string_view path) {
  std::filesystem::path p{std::string(path)};
  if (p.is_absolute() || path.empty()) return std::string(path);
  std::error_code ec;
  auto absolute = std::filesystem::absolute(p, ec);
  return ec ? std::string(path) : absolute.string();
}

}  // namespace quillory
