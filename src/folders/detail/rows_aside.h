// Vanished rows kept aside a while before they are removed (internal).
//
// A rename or a move reaches the catalogue as a path that is gone and a path
// that is new, and not always together: a second rename within the watcher's
// wait comes in the next batch, a folder renamed and then its subfolder moved
// in two, a refresh or a check may look before the watcher reports the new
// name, and a file may be renamed again while the start-up scan still walks.
// Removed at once, the row would take its id, favourites, collections, people
// and groups with it, and the photo would come back as a stranger. So a row
// whose file is gone is kept aside for its folder, in memory, for the keeping
// time (a minute); the row itself stays in the database meanwhile (listings
// may still show it). Every file of the folder without a row is looked up
// here by its content hash before a new row is made, and takes over the
// row of the same kind and content, one of its own file name first. Rows
// whose time is up are removed as deleted files (thumbnail included) by
// remove_expired, which every user of this calls when done and which a timer
// calls while rows wait. A row is removed only when its file is still gone
// and the row still stands on that path. On quit the rows simply stay in the
// database: the next start-up scan finds them vanished again.
//
// Only the rows kept aside are compared, never the rest of the library, and
// a file is hashed for it only while rows of its kind wait.
//
// Thread-safety: any thread; one lock guards every folder's rows, never held
// while a file is read or a row written.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "folders/detail/vanished_rows.h"

namespace quillory::rows_aside {

// Keeps the rows aside for the folder, each until the keeping time from now;
// a row kept already keeps its first time.
void keep(std::int64_t folder_id, std::vector<VanishedRow> rows);

// Whether rows of this kind wait for the folder (else no file needs a hash).
bool holds(std::int64_t folder_id, bool image);

// A file without a row, as claim() matches it: its kind, path and content.
struct Claimant {
  bool image = true;
  const std::string* path = nullptr;
  const std::string* hash = nullptr;  // empty: could not be read
};

// For each claimant, the row of the same kind and content it takes out of
// the folder's rows, if any. Rows go to files of their own file name first,
// so that identical copies keep their own rows.
std::vector<std::optional<VanishedRow>> claim(std::int64_t folder_id,
                                              const std::vector<Claimant>& files);

// Takes one row out by id, whatever its time: its file is back at its path,
// or a row of its content was found there. True when it was kept.
bool take(std::int64_t folder_id, bool image, std::int64_t id);

// Removes the folder's rows whose time is up (their files still gone) and
// arms the timer for those left; how many rows were removed.
std::size_t remove_expired(std::int64_t folder_id);

// Drops the folder's rows without touching the database (the folder is gone).
void forget(std::int64_t folder_id);

// How long a row waits; tests shorten it (zero: removed by the caller's own
// remove_expired, as soon as nothing in its batch took it over).
void set_keeping_time(std::chrono::milliseconds time);

}  // namespace quillory::rows_aside
