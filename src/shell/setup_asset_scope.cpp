// Which local files the page may load through asset://: the thumbnails of the
// data directory and the files inside registered library folders, judged
// after realpath so that ".." and symbolic links cannot widen it.
//
// The library roots are read from the folders table and kept; a path outside
// every known root re-reads the table once (a folder may just have been
// added) before it is refused, so a gallery page full of thumbnails costs no
// database work.
#include <climits>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "core/db.h"
#include "core/log.h"
#include "shell/setup.h"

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

std::vector<std::filesystem::path> library_roots() {
  std::vector<std::filesystem::path> roots;
  auto connection = initialize_database();
  if (!connection) return roots;
  {  // the statement is finalised before the connection closes
    auto statement = Statement::prepare(*connection, "SELECT path FROM folders");
    while (statement) {
      auto row = statement->step();
      if (!row || !*row) break;
      if (auto path = statement->column_text(0)) {
        if (auto real = resolved(*path); !real.empty()) roots.push_back(real);
      }
    }
  }
  (void)close_database(std::move(*connection));
  return roots;
}

}  // namespace

webview::AssetScope make_asset_scope(const std::filesystem::path& data_dir) {
  struct Roots {
    std::mutex mutex;
    std::vector<std::filesystem::path> library;
    bool loaded = false;
  };
  auto roots = std::make_shared<Roots>();
  const auto thumbnails = data_dir / "thumbnails";
  return [roots, thumbnails](const std::filesystem::path& real) {
    if (is_within(real, resolved(thumbnails))) return true;
    std::lock_guard lock(roots->mutex);
    const auto known = [&] {
      for (const auto& root : roots->library) {
        if (is_within(real, root)) return true;
      }
      return false;
    };
    if (roots->loaded && known()) return true;
    roots->library = library_roots();
    roots->loaded = true;
    return known();
  };
}

}  // namespace quillory
