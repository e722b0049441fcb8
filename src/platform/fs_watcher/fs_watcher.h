// A recursive, debouncing file-system watcher over inotify.
//
// watch() adds a directory tree; directories created or moved in later are
// watched as they appear (and what they already hold is reported, so files
// copied in right after a mkdir are not lost). Every change to a path is held
// until that path has been quiet for the debounce interval; all paths that
// become ready together are delivered as one batch through next().
//
// A file still open by its writer is not delivered mid-write: it becomes
// ready once the writer closes it (or, when no close can be observed, once its
// size and modification time stayed the same over a quiet interval; an open
// file whose writer stalls is released after stall_timeout).
//
// When inotify is unavailable or the user's watch limit is reached, the
// watcher falls back to polling the trees every poll_interval, comparing
// size, modification time and kind (never content). A kernel queue overflow
// is delivered as a batch carrying an error text. A file system unmounted
// from a watched directory is delivered at once, as a batch naming that
// directory in `unmounted`.
//
// Thread-safety: one internal thread reads events and debounces. next() is
// meant for one consumer thread; watch() and stop() may be called from any
// thread. The destructor stops and joins.
#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quillory {

struct FsWatcherOptions {
  std::chrono::milliseconds debounce{5000};
  std::chrono::milliseconds poll_interval{30000};
  std::chrono::milliseconds stall_timeout{60000};
  // Poll even when inotify works (the fallback's own path, for tests).
  bool force_polling = false;
};

// One message of the watcher: either paths that are ready, or a failure.
struct FsWatchBatch {
  std::vector<std::filesystem::path> paths;
  std::string error;  // non-empty: the watcher failed or missed changes
  // Changes were lost (the kernel's queue overflowed): what changed meanwhile
  // can only be found by looking at the trees again.
  bool missed_changes = false;
  // Watched directories whose file system was unmounted, each the directory
  // it had been mounted on (which now shows what lies beneath it): the files
  // that were below it are away, not deleted.
  std::vector<std::filesystem::path> unmounted{};
};

class FsWatcher {
 public:
  static std::expected<std::unique_ptr<FsWatcher>, std::string> create(
      FsWatcherOptions options = {});
  ~FsWatcher();
  FsWatcher(const FsWatcher&) = delete;
  FsWatcher& operator=(const FsWatcher&) = delete;

  // Watches root (followed when it is a link) and every directory below it.
  // Fails when root cannot be watched; unreadable subdirectories are skipped.
  std::expected<void, std::string> watch(const std::filesystem::path& root);

  // Blocks for the next batch; nullopt once the watcher is stopped.
  std::optional<FsWatchBatch> next();

  // As next(), but gives up after `wait`; nullopt on timeout or once stopped.
  std::optional<FsWatchBatch> try_next(std::chrono::milliseconds wait);

  // Closes the channel: a blocked next() returns nullopt. Idempotent.
  void stop();

  // True when changes are found by polling instead of inotify.
  bool polling() const;

  struct Impl;

 private:
  explicit FsWatcher(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace quillory
