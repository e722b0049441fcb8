// Which local files the page may load through asset://: the thumbnails of the
// data directory, and the pictures and videos inside current library folders,
// judged after realpath so that ".." and symbolic links cannot widen it. Only
// the kinds of file the catalogue indexes are served: a library root is any
// directory the user picked, and the page has no business reading its other
// files.
//
// The library roots are read from the folders table and kept until the folder
// library says they changed (added, deleted or moved folders), so a gallery
// page full of thumbnails costs no database work and a deleted folder is out
// of scope at once.
#include <algorithm>
#include <array>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/db.h"
#include "core/log.h"
#include "folders/library_roots.h"
#include "shell/detail/setup.h"

namespace quillory {
namespace {

bool is_within(const std::filesystem::path& path, const std::filesystem::path& root) {
  if (root.empty()) return false;
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty() && std::next(r) == root.end()) break;  // trailing separator
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

std::filesystem::path resolved(const std::filesystem::path& path) {
  char buffer[PATH_MAX];
  return realpath(path.c_str(), buffer) != nullptr ? std::filesystem::path(buffer)
                                                   : std::filesystem::path();
}

// The picture and video kinds the catalogue indexes.
constexpr std::array<std::string_view, 4> kPictureExtensions = {"jpg", "jpeg", "png", "webp"};
constexpr std::array<std::string_view, 5> kVideoExtensions = {"mp4", "mov", "avi", "mkv", "webm"};

bool is_catalogue_file(const std::filesystem::path& path) {
  std::string extension = path.extension().string();
  if (extension.empty()) return false;
  extension.erase(0, 1);
  std::ranges::transform(extension, extension.begin(), [](unsigned char c) {
    return static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  });
  return std::ranges::find(kPictureExtensions, extension) != kPictureExtensions.end() ||
         std::ranges::find(kVideoExtensions, extension) != kVideoExtensions.end();
}

// The folder paths as stored; nullopt when the table could not be read.
std::optional<std::vector<std::string>> stored_roots() {
  std::vector<std::string> roots;
  auto connection = initialize_database();
  if (!connection) return std::nullopt;
  {  // the statement is finalised before the connection closes
    auto statement = Statement::prepare(*connection, "SELECT path FROM folders");
    if (!statement) return std::nullopt;
    while (true) {
      auto row = statement->step();
      if (!row) return std::nullopt;
      if (!*row) break;
      if (auto path = statement->column_text(0)) roots.push_back(std::move(*path));
    }
  }
  (void)close_database(std::move(*connection));
  return roots;
}

// nullopt when the table could not be read (it is then read again on the
// next request rather than trusted empty).
std::optional<std::vector<std::filesystem::path>> library_roots() {
  auto stored = stored_roots();
  if (!stored) return std::nullopt;
  std::vector<std::filesystem::path> roots;
  for (const std::string& path : *stored) {
    if (auto real = resolved(path); !real.empty()) roots.push_back(real);
  }
  return roots;
}

}  // namespace

webview::FileLoadScope library_file_loads() {
  webview::FileLoadScope scope;
  scope.media_extensions.assign(kVideoExtensions.begin(), kVideoExtensions.end());
  // The page names a video by its stored path, below the folder's stored
  // path; the resolved path is the same directory under its other name.
  // Unreadable, the table gives no directory: nothing is let through.
  for (const std::string& path : stored_roots().value_or(std::vector<std::string>{})) {
    scope.media_dirs.push_back(path);
    if (auto real = resolved(path); !real.empty() && real.string() != path) {
      scope.media_dirs.push_back(real.string());
    }
  }
  return scope;
}

webview::AssetScope make_asset_scope(const std::filesystem::path& data_dir) {
  struct Roots {
    std::mutex mutex;
    std::vector<std::filesystem::path> library;
    std::optional<std::uint64_t> generation;  // of `library`; none before the first read
  };
  auto roots = std::make_shared<Roots>();
  const auto thumbnails = data_dir / "thumbnails";
  return [roots, thumbnails](const std::filesystem::path& real) {
    if (is_within(real, resolved(thumbnails))) return true;
    if (!is_catalogue_file(real)) return false;
    std::lock_guard lock(roots->mutex);
    const std::uint64_t current = library_roots_generation();
    if (roots->generation != current) {
      auto library = library_roots();
      if (!library) return false;
      roots->library = std::move(*library);
      roots->generation = current;
    }
    return std::ranges::any_of(roots->library,
                               [&](const auto& root) { return is_within(real, root); });
  };
}

}  // namespace quillory
