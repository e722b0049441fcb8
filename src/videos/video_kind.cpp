// check_video_file: which files of a folder are indexed as videos.
#include <algorithm>
#include <array>

#include "media/folder_rows.h"
#include "media/side_folders.h"
#include "videos/indexing.h"

namespace quillory {
namespace {

constexpr std::array<std::string_view, 5> kExtensions = {"mp4", "mov", "avi", "mkv", "webm"};
// Compares the text after the last dot in lower case, so "Trip.MOV" gives "mov" and matches.
// Without a dot the whole path is compared.
bool has_video_extension(std::string_view path) {
  const std::size_t dot = path.rfind('.');
  std::string extension(dot == std::string_view::npos ? path : path.substr(dot + 1));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return std::find(kExtensions.begin(), kExtensions.end(), extension) != kExtensions.end();
}

}  // namespace

Result<bool> check_video_file(std::string_view path, std::int64_t folder_id) {
  auto folder = get_folder(folder_id);
  // A failed lookup is returned as an error, not as false, which would mean "not a video to
  // index".
  if (!folder) return std::unexpected(folder.error());
  if (in_export_folder(path, folder->path)) return false;
  return has_video_extension(path);
}

}  // namespace quillory
