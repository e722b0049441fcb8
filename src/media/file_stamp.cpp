#include "media/file_stamp.h"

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

bool stamp_differs(const StoredStamp& stored, std::int64_t modified_seconds, const FileStamp& now) {
  if (stored.size && stored.modified_ns) {
    return *stored.size != now.size || *stored.modified_ns != now.modified_ns;
  }
  return modified_seconds != whole_seconds(now.modified_ns);
}

}  // namespace quillory
