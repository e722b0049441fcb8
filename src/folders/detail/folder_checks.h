// The three ways a folder's catalogue follows its files.
//
// check_folder_initial: the full reconciliation (walk, new, known and vanished
// files, pending work, post-processing), run at start-up and when a folder is
// added. check_folder_interval: the light periodic check decided from the
// database, plus the optimisation pass. start_watching_folder: follows
// changes while the application runs, until stopped.
//
// Both checks set the folder "processing" at their start and "ready" at their
// end; a check that fails after its start leaves "failed" (a missing library
// root included), never "processing". A row is removed as vanished only when
// its file is really gone (ENOENT/ENOTDIR), so an unreadable directory or a
// failed lookup never costs a row; an empty root directory while rows exist
// (an unmounted volume) fails the scan and removes nothing, and the rows
// below an empty directory known as a mount point stay (mount_points.h).
//
// Thread-safety: any thread; each blocks its caller while it runs. Checks and
// watchers of one folder may run at the same time; the database is their only
// coordination (post-processing excepted, see post_process.h).
#pragma once

#include <cstdint>
#include <functional>
#include <stop_token>

#include "core/error.h"
#include "platform/fs_watcher/fs_watcher.h"

namespace quillory {

Status check_folder_initial(std::int64_t folder_id);
Status check_folder_interval(std::int64_t folder_id);
Status optimize_folder_images(std::int64_t folder_id);

// Blocks until `stop` is requested (or the watcher's channel closes).
// `on_watching`, when set, is called once the watches are set up, so that a
// change made from then on is seen.
Status start_watching_folder(std::int64_t folder_id, std::stop_token stop = {},
                             const std::function<void()>& on_watching = {});

// The watcher settings used by start_watching_folder (tests shorten the
// debounce interval).
void set_folder_watcher_options(FsWatcherOptions options);

// Called with the folder's id each time a watcher has set up its watches,
// so that a change made from then on is seen (tests wait for it instead of
// sleeping). Empty: nothing is called.
void set_folder_watch_ready_hook(std::function<void(std::int64_t folder_id)> hook);

}  // namespace quillory
