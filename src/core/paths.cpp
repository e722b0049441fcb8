// The data directory is written once at start-up and read by every operation
// that touches the database or the data files. A mutex keeps the read cheap and
// lets tests move it between cases without racing a reader.
#include "core/paths.h"

#include <mutex>
#include <optional>
#include <system_error>

namespace quillory {
namespace {

std::mutex& dir_mutex() {
  static std::mutex mutex;
  return mutex;
}

std::optional<std::filesystem::path>& stored_dir() {
  static std::optional<std::filesystem::path> dir;
  return dir;
}

}  // namespace

void set_app_data_dir(const std::filesystem::path& dir) {
  std::lock_guard lock(dir_mutex());
  if (!stored_dir()) stored_dir() = dir;
}

void replace_app_data_dir_for_testing(const std::filesystem::path& dir) {
  std::lock_guard lock(dir_mutex());
  stored_dir() = dir;
}

std::filesystem::path app_data_dir() {
  std::lock_guard lock(dir_mutex());
  return stored_dir() ? *stored_dir() : std::filesystem::path("app_data");
}

std::filesystem::path executable_dir() {
  static const std::filesystem::path dir = [] {
    std::error_code ec;
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::filesystem::current_path(ec) : exe.parent_path();
  }();
  return dir;
}

}  // namespace quillory
