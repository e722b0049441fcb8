// Rows whose files are gone, waiting out of sight for their content to come
// back.
//
// A rename or a move reaches the catalogue as a path that is gone and a path
// that is new, not always together and not always in the same library
// folder. Removed at once, the row would take its id and everything the user
// made of the photo with it. So a row whose file is gone is set aside: its
// `vanished_at` (milliseconds since 1970) is set in the same write that
// takes it out of its folder's counters, and from then on no page, search,
// count or export shows it (they read rows `WHERE vanished_at IS NULL`).
// Everything that names it stays. A file of its content that turns up later
// takes it back (see relocate_catalogued_files), anywhere in the library;
// when its time is up it is removed with all that names it.
//
// Only waiting rows are ever read here, through the partial indexes on their
// hash, so nothing costs more as the library grows.
//
// Thread-safety: every function opens its own connection; any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"
#include "media/catalogue.h"

namespace quillory {

// A waiting row as a returning file is matched against it.
struct WaitingRow {
  std::int64_t id = 0;
  std::string path;
  std::int64_t folder_id = 0;
  std::string hash;
  bool optimized = false;  // images only
  std::optional<std::int64_t> device;
  std::optional<std::int64_t> inode;
  std::int64_t vanished_at = 0;  // ms since 1970; 0: the row is visible
  bool waiting() const { return vanished_at != 0; }
};

// Sets the rows aside at `now_ms`, each only while it is still visible on
// that path in that folder (a row another batch moved or set aside since it
// was read is left alone), and lowers the counters of their folders, in one
// transaction; the ids set aside.
Result<std::vector<std::int64_t>> set_rows_aside(const MediaTables& tables,
                                                 std::span<const RowAside> rows,
                                                 std::int64_t now_ms);

// Inside the caller's write: the same for one row; whether it was set aside.
Result<bool> set_row_aside(const Connection& connection, const MediaTables& tables,
                           const RowAside& row, std::int64_t now_ms, const ContextMap& context);

// The rows a file of this content, `device`/`inode` (when known), may
// take over: the waiting rows of the content, and visible rows of the
// content stored as this very file (a file renamed or moved keeps its device
// and inode, so such a row whose path is gone is the file's own, even before
// its folder has noticed it went). Waiting rows first, the longest waiting
// first; read in one statement, so a row another folder sets aside meanwhile
// is met once, in one state or the other.
Result<std::vector<WaitingRow>> rows_for_returning_file(const MediaTables& tables,
                                                        std::string_view hash,
                                                        std::optional<std::int64_t> device,
                                                        std::optional<std::int64_t> inode);

// The waiting rows that went at or before `until_ms`, and the time the
// earliest of the others went, if any wait.
struct WaitingSweep {
  std::vector<WaitingRow> due;
  std::optional<std::int64_t> next;
};
Result<WaitingSweep> waiting_rows_due(const MediaTables& tables, std::int64_t until_ms);

// Removes a waiting row with everything that names it, and its thumbnail;
// the counters stay (it left them when it was set aside). False when the row
// no longer waits (a file took it back meanwhile).
Result<bool> remove_waiting_row(const MediaTables& tables, std::int64_t id);

// Every waiting row's time starts again at `now_ms`: the program was not
// there to see its file come back.
Status restart_waiting_time(const MediaTables& tables, std::int64_t now_ms);

// The wall clock in ms since 1970, as vanished_at keeps it.
std::int64_t wall_clock_ms();

// Raises (+1) or lowers (-1) the counters of `folder_id` for row `id`: its
// kind's count, and the indexed count when it has a vector.
Status count_row(const Connection& connection, const MediaTables& tables, std::int64_t id,
                 std::int64_t folder_id, int sign, std::string_view method,
                 const ContextMap& context);

}  // namespace quillory
