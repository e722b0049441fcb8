/*
 * Decides when a changed path has been quiet long enough to report. Each change updates the path's
 * single pending entry and pushes its deadline forward; a later sweep stamps the expired entries,
 * hands out the complete ones and re-arms the rest. No clock is read here: the caller supplies the
 * time and uses the earliest deadline to know when to sweep.
 */
#include "platform/fs_watcher/detail/debouncer.h"

#include <algorithm>

namespace quillory::fs_watch_detail {

void Debouncer::touch(const std::filesystem::path& path, Change change, Clock::time_point now,
                      std::optional<FileStamp> stamp) {
  auto [it, inserted] = pending_.try_emplace(path);
  Pending& entry = it->second;
  entry.deadline = now + quiet_;
  if (inserted) entry.last_growth = now;
  switch (change) {
    case Change::written:
      entry.writer_open = true;
      entry.removed = false;
      entry.last_growth = now;
      // With no stamp, the next expiry can only record one, so an open writer is held for at least
      // one more interval.
      entry.stamp.reset();
      break;
    case Change::closed:
      entry.writer_open = false;
      entry.removed = false;
      entry.last_growth = now;
      entry.stamp = stamp;
      break;
    case Change::touched:
      // Attributes or a rename say nothing about an open writer's progress.
      entry.removed = false;
      if (!entry.writer_open) entry.stamp = stamp;
      break;
    case Change::removed:
      entry.writer_open = false;
      entry.removed = true;
      entry.stamp.reset();
      break;
  }
}

std::optional<Clock::time_point> Debouncer::next_deadline() const {
  std::optional<Clock::time_point> earliest;
  for (const auto& [path, entry] : pending_) {
    if (!earliest || entry.deadline < *earliest) earliest = entry.deadline;
  }
  return earliest;
}

bool Debouncer::is_complete(Pending& entry, const std::optional<FileStamp>& now_stamp,
                            Clock::time_point now) const {
  // Gone (or unreadable): report it; the consumer looks at the path's present state.
  if (entry.removed || !now_stamp) return true;
  const bool stable = entry.stamp && *entry.stamp == *now_stamp;
  if (!stable) {
    entry.stamp = now_stamp;
    entry.last_growth = now;
  }
  // With quiet 1 s and a stall timeout of 5 s, a write at 0 s is first stamped at 1 s, which
  // restarts the growth clock; if nothing moves, the sweep at 6 s releases it.
  if (entry.writer_open) return stable && now - entry.last_growth >= stall_timeout_;
  // Stamped at close (or when found): unchanged over the quiet interval.
  return stable;
}

std::vector<std::filesystem::path> Debouncer::take_ready(Clock::time_point now,
                                                        const StampFn& stamp) {
  std::vector<std::filesystem::path> ready;
  for (auto it = pending_.begin(); it != pending_.end();) {
    Pending& entry = it->second;
    if (entry.deadline > now) {
      ++it;
      continue;
    }
    const auto now_stamp = entry.removed ? std::nullopt : stamp(it->first);
    if (is_complete(entry, now_stamp, now)) {
      ready.push_back(it->first);
      it = pending_.erase(it);
    } else {
      entry.deadline = now + quiet_;
      ++it;
    }
  }
  // The map has no useful order; sorting makes batches repeatable and puts a directory before its
  // contents.
  std::sort(ready.begin(), ready.end());
  return ready;
}

}  // namespace quillory::fs_watch_detail
