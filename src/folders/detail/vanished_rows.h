// Finding the rows of files that are gone, outside the full scan (internal).
//
// The watcher hears only a moved or deleted directory's own path, never the
// files inside it, and a kernel queue overflow loses events altogether; those
// files would keep rows that point at nothing until the next start-up scan.
// These find them by the scan's own rule: a row is gone only when stat says
// its file is gone (ENOENT/ENOTDIR); it then waits aside (rows_aside.h) and
// goes through the same per-file removal (vectors, associations, counters)
// when no file took it over. Rows whose file cannot be looked at for another
// reason stay, and so do those on a disk that is away (below an empty mount
// point, see mount_points.h).
//
// Thread-safety: any thread; each opens its own connections.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/types.h"

namespace quillory {

// A catalogued file that is gone: what telling it apart from a new file of
// the same content needs.
struct VanishedRow {
  bool image = true;  // else a video
  std::int64_t id = 0;
  std::string path;
  std::string hash;
  bool optimized = false;  // images only
  std::int64_t folder_id = 0;
};

// What a catalogue row is matched by.
inline VanishedRow vanished_row(const Image& row) {
  return {true, row.id, row.path, row.hash, row.is_optimized, row.folder_id};
}
inline VanishedRow vanished_row(const Video& row) {
  return {false, row.id, row.path, row.hash, false, row.folder_id};
}

// The folder's image and video rows below `directory` (not the directory's
// own path) whose files are gone, left in place: a directory renamed inside
// the folder brings its files back under new paths. None while the library
// root itself cannot be found.
Result<std::vector<VanishedRow>> vanished_rows_below(const Folder& folder,
                                                     const std::string& directory);

// Sets every row of the folder whose file is gone aside (rows_aside.h), for
// a file of its content to take over, and removes the waiting rows whose
// time is up; how many were removed. Nothing is kept or removed while
// the root is missing, or is an empty directory while the folder has rows
// (an unmounted volume: a warning says so).
Result<std::size_t> set_aside_vanished_rows(const Folder& folder);

}  // namespace quillory
