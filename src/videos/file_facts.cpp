/*
 * Asks the kernel through statx for a file's birth and modification times in whole seconds, or
 * returns the errno text on failure.
 */
#include "videos/detail/file_facts.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace quillory {

std::expected<FileDates, std::string> read_file_dates(const std::filesystem::path& path) {
  struct statx st;
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_BTIME | STATX_MTIME, &st) != 0)
    return std::unexpected(std::string(std::strerror(errno)));
  FileDates dates;
  // A mask bit is set only for a field the file system supplied; without it the date stays unset
  // instead of reading as 0.
  if (st.stx_mask & STATX_BTIME) dates.created = st.stx_btime.tv_sec;
  if (st.stx_mask & STATX_MTIME) dates.modified = st.stx_mtime.tv_sec;
  return dates;
}

}  // namespace quillory
