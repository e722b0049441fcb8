// Directory-tree walks for the watcher (internal): the directories to watch
// and the snapshots compared by the polling fallback. Links are not followed
// below the root; unreadable directories are skipped.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <vector>

#include "platform/fs_watcher/detail/debouncer.h"

namespace quillory::fs_watch_detail {

std::optional<FileStamp> stamp_of(const std::filesystem::path& path);

// dir itself followed by every directory below it.
std::vector<std::filesystem::path> directories_below(const std::filesystem::path& dir);

// Every entry below dir (not dir itself), for reporting what a directory
// already held when it appeared.
std::vector<std::filesystem::path> entries_below(const std::filesystem::path& dir);

struct SnapshotEntry {
  FileStamp stamp;
  bool is_dir = false;
  bool operator==(const SnapshotEntry&) const = default;
};
using Snapshot = std::map<std::filesystem::path, SnapshotEntry>;

// Every entry below root, with its stamp.
Snapshot snapshot_tree(const std::filesystem::path& root);

}  // namespace quillory::fs_watch_detail
