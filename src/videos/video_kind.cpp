// check_video_file: which files of a folder are indexed as videos.
#include <algorithm>
#include <array>

#include "folders/folder_store.h"
#include "videos/indexing.h"

namespace quillory {
namespace {

constexpr std::array<std::string_view, 5> kExtensions = {"mp4", "mov", "avi", "mkv", "webm"};
constexpr std::array<std::string_view, 3> kSideFolders = {"_collections", "_reimagines", "_groups"};

// The part of `path` below `root`, or the whole path when it is not below.
std::string_view below_root(std::string_view path, std::string_view root) {
  while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
  if (path.starts_with(root) && path.size() > root.size() && path[root.size()] == '/')
    return path.substr(root.size() + 1);
  return path;
}

// Side folders are whole directory names: "my_groups_2023/a.mp4" is indexed,
// "_groups/a.mp4" is not.
bool in_side_folder(std::string_view relative) {
  std::size_t start = 0;
  while (true) {
    const std::size_t slash = relative.find('/', start);
    if (slash == std::string_view::npos) return false;  // the last part is the file
    const std::string_view part = relative.substr(start, slash - start);
    if (std::find(kSideFolders.begin(), kSideFolders.end(), part) != kSideFolders.end()) return true;
    start = slash + 1;
  }
}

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
  if (!folder) return std::unexpected(folder.error());
  if (in_side_folder(below_root(path, folder->path))) return false;
  return has_video_extension(path);
}

}  // namespace quillory
