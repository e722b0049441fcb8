// Minimal start-up until the window shell exists: resolve the data directory,
// open (and migrate) the database once, and exit.
#include "shell/run.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "core/db.h"
#include "core/paths.h"

namespace quillory {
namespace {

std::filesystem::path local_data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && std::filesystem::path(xdg).is_absolute()) return xdg;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr ? home : "/") / ".local" / "share";
}

}  // namespace

int run(int, char**) {
  const auto dir = local_data_dir() / "com.lumbrast.client.app";
  std::error_code ec;
  std::filesystem::create_directories(dir / "thumbnails", ec);
  if (ec) {
    std::fprintf(stderr, "Cannot create %s: %s\n", dir.c_str(), ec.message().c_str());
    return 101;
  }
  set_app_data_dir(dir);
  auto connection = initialize_database();
  if (!connection) {
    std::fprintf(stderr, "%s\n", connection.error().text().c_str());
    return 1;
  }
  auto closed = close_database(std::move(*connection));
  return closed ? 0 : 1;
}

}  // namespace quillory
