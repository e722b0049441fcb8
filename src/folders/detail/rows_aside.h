// Vanished rows set aside a while before they are removed (internal).
//
// A rename or a move reaches the catalogue as a path that is gone and a path
// that is new, and not always together: a second rename within the watcher's
// wait comes in the next batch, a folder renamed and then its subfolder moved
// in two, a photo moved from one library folder to another is heard by two
// watchers, a refresh or a check may look before the watcher reports the new
// name, and a file may come back after a restart. Removed at once, the row
// would take its id, favourites, collections, people and groups with it, and
// the photo would come back as a stranger. So a row whose file is gone is
// set aside in the database (media/waiting_rows.h): out of sight of every
// page at once, and kept for the keeping time (a minute). Every file without
// a visible row, in any library folder, is matched by its content against
// the waiting rows before a new row is made, and takes the row over; what
// lands on a waiting row's own path is such a file too, never an edit of the
// waiting row. When the time is up the row is removed as a deleted file
// (thumbnail included), unless its content is back at its path.
//
// Rows wait in the database, so a restart loses none: the start-up removes
// nothing until every folder's first scan has offered its files, and the
// rows still waiting then get their full time again.
//
// Thread-safety: any thread; one lock guards the timer and the settings,
// never held while a file is read or a row written.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/types.h"
#include "folders/detail/vanished_rows.h"

namespace quillory::rows_aside {

// Sets the rows aside (each only while still visible on its path in its
// folder) and arms the timer that removes them when their time is up.
void keep(std::vector<VanishedRow> rows);

// While one lives, the timer removes no waiting row: a batch that set rows
// aside and is still reading its new files (a large one may hash for
// minutes) offers them those rows before any can go. Its own removal of
// expired rows comes after.
class Offering {
 public:
  Offering();
  ~Offering();
  Offering(const Offering&) = delete;
  Offering& operator=(const Offering&) = delete;
};

// A file without a visible row, as claim() matches it: its kind, path and
// content.
struct Claimant {
  bool image = true;
  const std::string* path = nullptr;
  const std::string* hash = nullptr;  // empty: could not be read
};

// For each claimant of `folder`, the waiting row of the same kind and content
// it may take over, if any; no two claimants get the same row. A row of the
// folder itself comes first (nested folders keep their own rows), then the
// very file (same device and inode: a rename keeps them), then one of the
// same file name (identical copies keep their own rows), then the one that
// waited longest. A row of another folder is offered only for a file outside
// that folder's root: inside it, its own folder hears the file and takes the
// row. The rows are only chosen here; the caller moves them.
std::vector<std::optional<VanishedRow>> claim(const Folder& folder,
                                              const std::vector<Claimant>& files);

// Removes the waiting rows whose time is up (a row whose content is back at
// its path is kept instead), those of `folder_id` only when given, and arms
// the timer for those left; how many rows were removed. Nothing is removed
// while removals are held.
std::size_t remove_expired(std::optional<std::int64_t> folder_id = std::nullopt);

// The start-up holds removals until every folder's first scan is done;
// release gives every row still waiting its full time again.
void hold_removals();
void release_removals();

// How long a row waits; tests shorten it (zero: removed by the caller's own
// remove_expired, as soon as nothing in its batch took it over).
void set_keeping_time(std::chrono::milliseconds time);

}  // namespace quillory::rows_aside
