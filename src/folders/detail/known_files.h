// Known files edited while no watcher heard it (internal).
//
// The watcher sees an edit only while it runs and its kernel queue keeps up:
// a photo overwritten while the program was closed, or on a file system
// whose changes inotify does not report, would keep its old hash, vector and
// thumbnail for ever. So the start-up scan and the periodic check compare each
// known file's size and modification time with those its row keeps
// (media/file_stamp.h). A difference is a possible change, and the file's hash
// decides: new content goes to the changed-file handler (new hash, vector and
// thumbnail); the same content only has its new stamp recorded, so the file
// is not read again next time.
//
// Thread-safety: any thread; each call opens its own connections.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "core/error.h"
#include "core/types.h"
#include "media/file_stamp.h"

namespace quillory {

// The stamps of a folder's rows of one kind, by row id; stamp_of: a row's,
// or null when it keeps none.
using StoredStamps = std::unordered_map<std::int64_t, StoredStamp>;
const StoredStamp* stamp_of(const StoredStamps& stamps, std::int64_t id);

// Whether the file at `path` (stat'ed as `now`) was handed to the changed-file
// handler; `stored` is the row's stamp, or null when it keeps none. A failure
// of the handler is logged ("Failed to process edited file"), and the row
// keeps its old stamp so the next check tries again.
bool follow_changed_image(const Folder& folder, const std::string& path, const Image& row,
                          const StoredStamp* stored, const FileStamp& now);
bool follow_changed_video(const Folder& folder, const std::string& path, const Video& row,
                          const StoredStamp* stored, const FileStamp& now);

// The periodic check's look at every known file of the folder: one stat per
// row, relative to its directory's handle. Rows whose file cannot be looked
// at are left to the removal of vanished rows. Answers how many files were
// handed to the changed-file handlers.
Result<std::size_t> follow_changed_files(const Folder& folder);

}  // namespace quillory
