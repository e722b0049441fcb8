// What tells a file's present content from the content it had when it was
// read, without reading it again: device, inode, size, and the modification
// and status-change times to the nanosecond. A rewrite in place or a rename
// over the path changes at least one of them.
//
// The catalogue keeps two of them with each row (file_size and
// file_modified_ns, written whenever the row's hash is): the size and the
// modification time of the file at the row's path when its hash was taken.
// A known file whose size or modification time differs from its row may have
// new content; its hash decides. Rows written before those columns existed
// hold NULL there and are compared by their modification date in whole
// seconds (the image_modified_at / video_modified_at the row keeps anyway)
// until they are written again.
//
// Beside them each row keeps which file that was (file_device, file_inode)
// and, when its path is or passes through a symbolic link, the path it led
// to (link_target). A content edit that writes a new file keeps neither the
// hash nor the inode, but the links: so a delete finds every row that could
// reach a file, and a directory found empty tells a disk that was unmounted
// from it (its rows' device differs) from a folder the user emptied.
//
// Thread-safety: reentrant.
#pragma once

#include <sys/stat.h>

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

FileStamp file_stamp_of(const struct stat& info);

// The stamp of what `path` names now (symbolic links followed); nullopt when
// it cannot be read.
std::optional<FileStamp> read_file_stamp(const std::string& path);

// The path `path` leads to when it is or passes through a symbolic link:
// its real path, every link resolved. nullopt for a path without a link (or
// one that cannot be resolved now).
std::optional<std::string> link_target_of(const std::string& path);

// What a row holds of its file's stamp: size and time both or neither; and
// whether it keeps which file that was (device, inode and link target, all
// written together). Rows of older versions lack the one or the other.
struct StoredStamp {
  std::optional<std::int64_t> size;
  std::optional<std::int64_t> modified_ns;
  bool knows_file = false;
};

// Whether the file now at a row's path (`now`) may differ from what the row
// was written from: its stored size and modification time, or without them
// its modification date in whole seconds.
bool stamp_differs(const StoredStamp& stored, std::int64_t modified_seconds, const FileStamp& now);

}  // namespace quillory
