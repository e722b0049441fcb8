#include "media/file_stamp.h"

#include <stdlib.h>

#include <memory>

namespace quillory {
namespace {

std::int64_t nanoseconds(const timespec& time) {
  return static_cast<std::int64_t>(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// Whole seconds as the rows' dates keep them: the fraction dropped, also
// before 1970.
std::int64_t whole_seconds(std::int64_t ns) {
  return ns >= 0 ? ns / 1'000'000'000 : -((-ns + 999'999'999) / 1'000'000'000);
}

}  // namespace

FileStamp file_stamp_of(const struct stat& info) {
  return FileStamp{static_cast<std::uint64_t>(info.st_dev), static_cast<std::uint64_t>(info.st_ino),
                   static_cast<std::int64_t>(info.st_size), nanoseconds(info.st_mtim),
                   nanoseconds(info.st_ctim)};
}

std::optional<FileStamp> read_file_stamp(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  return file_stamp_of(info);
}

std::optional<std::string> link_target_of(const std::string& path) {
  if (path.find('\0') != std::string::npos) return std::nullopt;
  const std::unique_ptr<char, decltype(&::free)> real(::realpath(path.c_str(), nullptr), ::free);
  // A path already in its real form has no link on the way (the catalogue's
  // paths carry no "." or ".." steps).
  if (!real || path == real.get()) return std::nullopt;
  return std::string(real.get());
}

bool stamp_differs(const StoredStamp& stored, std::int64_t modified_seconds, const FileStamp& now) {
  if (stored.size && stored.modified_ns) {
    return *stored.size != now.size || *stored.modified_ns != now.modified_ns;
  }
  return modified_seconds != whole_seconds(now.modified_ns);
}

}  // namespace quillory
