// Which paths of a folder are catalogue images, and which are due for
// optimisation.
#include <algorithm>
#include <array>
#include <string_view>

#include "media/folder_rows.h"
#include "images/indexing.h"
#include "media/side_folders.h"

namespace quillory {
namespace {

constexpr std::array<std::string_view, 4> kImageExtensions = {"jpg", "jpeg", "png", "webp"};

// The text after the last '.' of the whole path, in lower case.
std::string extension_of(const std::string& path) {
  const auto dot = path.rfind('.');
  std::string extension = dot == std::string::npos ? path : path.substr(dot + 1);
  std::ranges::transform(extension, extension.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return extension;
}

}  // namespace

Result<bool> check_image_file(const std::string& path, std::int64_t folder_id) {
  auto folder = get_folder(folder_id);
  if (!folder) return std::unexpected(folder.error());
  if (in_export_folder(path, folder->path)) return false;
  return std::ranges::find(kImageExtensions, extension_of(path)) != kImageExtensions.end();
}

Result<bool> check_to_optimize(const std::string& path, std::int64_t folder_id) {
  auto folder = get_folder(folder_id);
  if (!folder) return std::unexpected(folder.error());
  if (!folder->to_optimize) return false;
  return !has_component_below(path, folder->path, kOriginalFolder);
}

}  // namespace quillory
