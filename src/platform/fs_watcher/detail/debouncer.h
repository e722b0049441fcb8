// Per-path quiet-period tracking for the watcher (internal).
//
// A path becomes ready when no change arrived for `quiet` and the file looks
// complete: its writer closed it, or its size and modification time did not
// move across a quiet interval. A path with a writer seen but no close is held
// back until stall_timeout has passed without its size or time moving.
//
// Not thread-safe: the watcher's thread owns it under its lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <unordered_map>
#include <vector>

namespace quillory::fs_watch_detail {

using Clock = std::chrono::steady_clock;

enum class Change {
  written,  // data written by a writer that has not closed the file yet
  closed,   // the writer closed the file
  touched,  // anything else (attributes, renamed in, found by a scan or poll)
  removed,  // the path went away
};

struct FileStamp {
  std::uintmax_t size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const FileStamp&) const = default;
};
// nullopt when the path cannot be stat'ed (gone).
using StampFn = std::function<std::optional<FileStamp>(const std::filesystem::path&)>;

class Debouncer {
 public:
  Debouncer(Clock::duration quiet, Clock::duration stall_timeout)
      : quiet_(quiet), stall_timeout_(stall_timeout) {}

  // stamp: the file's stamp seen with a closed or touched change (nullopt when
  // unknown); a later expiry with the same stamp releases the path.
  void touch(const std::filesystem::path& path, Change change, Clock::time_point now,
             std::optional<FileStamp> stamp = std::nullopt);
  std::optional<Clock::time_point> next_deadline() const;
  // Paths whose quiet period ended and that look complete; the others are
  // re-armed for another quiet interval.
  std::vector<std::filesystem::path> take_ready(Clock::time_point now, const StampFn& stamp);
  bool empty() const { return pending_.empty(); }

 private:
  struct Pending {
    Clock::time_point deadline;
    Clock::time_point last_growth;  // last time data arrived or the stamp moved
    bool writer_open = false;
    bool removed = false;
    std::optional<FileStamp> stamp;  // as last seen
  };
  bool is_complete(Pending& entry, const std::optional<FileStamp>& now_stamp,
                   Clock::time_point now) const;

  Clock::duration quiet_;
  Clock::duration stall_timeout_;
  std::unordered_map<std::filesystem::path, Pending> pending_;
};

}  // namespace quillory::fs_watch_detail
