// What tells a file's present content from the content it had when it was
// read, without reading it again: device, inode, size, and the modification
// and status-change times to the nanosecond. A rewrite in place or a rename
// over the path changes at least one of them.
//
// Thread-safety: reentrant.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace quillory {

struct FileStamp {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;
  bool operator==(const FileStamp&) const = default;
};

// The stamp of what `path` names now (symbolic links followed); nullopt when
// it cannot be read.
std::optional<FileStamp> read_file_stamp(const std::string& path);

}  // namespace quillory
