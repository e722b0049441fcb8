#include "media/file_times.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace quillory {

std::expected<FileTimes, std::string> read_file_times(const std::string& path) {
  struct statx info{};
  if (::statx(AT_FDCWD, path.c_str(), AT_STATX_SYNC_AS_STAT, STATX_BTIME | STATX_MTIME, &info) !=
      0) {
    return std::unexpected(std::string(std::strerror(errno)));
  }
  FileTimes times;
  times.modified = info.stx_mtime.tv_sec;
  // Without a birth time the modification time is the best "created" there is.
  times.created = (info.stx_mask & STATX_BTIME) ? info.stx_btime.tv_sec : info.stx_mtime.tv_sec;
  times.modified_before_1970 = times.modified < 0;
  times.created_before_1970 = times.created < 0;
  return times;
}

}  // namespace quillory
