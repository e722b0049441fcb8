#include "folders/detail/rows_aside.h"

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <set>
#include <tuple>
#include <unordered_map>
#include <utility>

#include "core/file_gone.h"
#include "core/log.h"
#include "folders/detail/count_query.h"
#include "folders/detail/media_ops.h"
#include "media/folder_rows.h"
#include "media/waiting_rows.h"
#include "platform/runtime/immortal.h"
#include "platform/runtime/runtime.h"

namespace quillory::rows_aside {
namespace {

constexpr std::chrono::milliseconds kOfferingPause{1000};

// Timers run on pool threads that live until the process ends.
struct State {
  std::mutex mutex;
  std::chrono::milliseconds keeping_time{60000};
  bool timer_armed = false;
  bool held = false;
  int offerings = 0;  // batches between setting rows aside and their claims
};

State& state() {
  static Immortal<State> instance;
  return instance.get();
}

std::chrono::milliseconds keeping_time() {
  std::lock_guard lock(state().mutex);
  return state().keeping_time;
}

std::string file_name(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

bool is_below(const std::string& path, const std::string& root) {
  return path.size() > root.size() + 1 && path.starts_with(root) && path[root.size()] == '/';
}

VanishedRow as_vanished(bool image, WaitingRow row) {
  return {image, row.id, std::move(row.path), std::move(row.hash), row.optimized, row.folder_id};
}

// The rows a file of this content may take (see rows_for_returning_file); a
// visible one only when its path is gone.
std::vector<WaitingRow> candidates(bool image, const std::string& hash,
                                   const std::optional<FileStamp>& stamp) {
  std::optional<std::int64_t> device, inode;
  if (stamp) {
    device = static_cast<std::int64_t>(stamp->device);
    inode = static_cast<std::int64_t>(stamp->inode);
  }
  auto rows = rows_for_returning_file(folder_media::tables(image), hash, device, inode);
  if (!rows) return {};
  std::erase_if(*rows,
                [](const WaitingRow& row) { return !row.waiting() && !file_is_gone(row.path); });
  return std::move(*rows);
}

void arm_timer(std::chrono::milliseconds delay) {
  {
    std::lock_guard lock(state().mutex);
    if (state().timer_armed || state().held) return;
    state().timer_armed = true;
  }
  spawn_after(std::max(delay, std::chrono::milliseconds::zero()), Pool::background, [] {
    bool offering = false;
    {
      std::lock_guard lock(state().mutex);
      state().timer_armed = false;
      offering = state().offerings > 0;
    }
    // A batch still matching its files against the rows it set aside (a
    // large one may hash for minutes) is let finish first.
    if (offering) return arm_timer(kOfferingPause);
    (void)remove_expired();
  });
}

// The row's time is up: it goes, unless its own content stands at its path
// again with nothing catalogued there (a file put back that nobody reported),
// which takes it back where it was.
// Whether the folder has a visible row at `path` (a failed lookup counts as
// one: nothing is taken back on a guess).
bool catalogued_at(bool image, const std::string& path, std::int64_t folder_id) {
  if (image) {
    auto found = folder_media::find_image(path, folder_id);
    return !found || *found;
  }
  auto found = folder_media::find_video(path, folder_id);
  return !found || *found;
}

bool expire(bool image, const WaitingRow& row) {
  const MediaTables& tables = folder_media::tables(image);
  if (!file_is_gone(row.path) && !catalogued_at(image, row.path, row.folder_id)) {
    auto hash = folder_media::file_hash(row.path);
    if (hash && *hash == row.hash) {
      auto back = folder_media::moved_rows(
          image, {FileMove{row.id, row.path, row.path, row.folder_id}}, row.folder_id);
      if (back && *back) return false;
    }
  }
  auto removed = remove_waiting_row(tables, row.id);
  if (!removed) {
    log_warn(kFoldersLog,
             "Failed to process deleted file " + row.path + ": " + removed.error().display_message);
    return false;
  }
  if (*removed) log_info(kFoldersLog, "File deleted: " + row.path);
  return *removed;
}

// One kind's due rows removed; the time the next row is due, if any.
std::size_t sweep(bool image, std::int64_t until_ms, std::optional<std::int64_t> folder_id,
                  std::optional<std::int64_t>& next) {
  auto rows = waiting_rows_due(folder_media::tables(image), until_ms);
  if (!rows) {
    log_warn(kFoldersLog,
             "Failed to read the rows waiting for their files: " + rows.error().display_message);
    return 0;
  }
  std::size_t removed = 0;
  for (const WaitingRow& row : rows->due) {
    if (!folder_id || row.folder_id == *folder_id) removed += expire(image, row) ? 1 : 0;
  }
  if (rows->next && (!next || *rows->next < *next)) next = rows->next;
  return removed;
}

// Whether `row` may go to a file of `folder` at `path`: a row of another
// folder only for a file that folder does not hold (its own watcher and
// scans offer it files inside its root, and nested folders each keep their
// own row of one file).
bool may_take(const Folder& folder, const std::string& path, const WaitingRow& row,
              const std::unordered_map<std::int64_t, std::string>& roots) {
  if (row.folder_id == folder.id) return true;
  const auto root = roots.find(row.folder_id);
  return root != roots.end() && !is_below(path, root->second);
}

}  // namespace

void keep(std::vector<VanishedRow> rows) {
  if (rows.empty()) return;
  std::vector<RowAside> aside[2];  // videos, images
  for (VanishedRow& row : rows) {
    aside[row.image].push_back({row.id, std::move(row.path), row.folder_id});
  }
  for (const bool image : {true, false}) {
    if (aside[image].empty()) continue;
    auto done = set_rows_aside(folder_media::tables(image), aside[image], wall_clock_ms());
    if (!done) {
      log_warn(kFoldersLog,
               "Failed to set aside the rows of vanished files: " + done.error().display_message);
    }
  }
  // With no keeping time the caller's own remove_expired removes them.
  if (const auto keeping = keeping_time(); keeping.count() > 0) arm_timer(keeping);
}

Offering::Offering() {
  std::lock_guard lock(state().mutex);
  ++state().offerings;
}

Offering::~Offering() {
  std::lock_guard lock(state().mutex);
  --state().offerings;
}

std::vector<std::optional<VanishedRow>> claim(const Folder& folder,
                                              const std::vector<Claimant>& files) {
  std::vector<std::optional<VanishedRow>> claimed(files.size());
  std::optional<std::unordered_map<std::int64_t, std::string>> roots;
  std::set<std::pair<bool, std::int64_t>> taken;
  for (std::size_t i = 0; i < files.size(); ++i) {
    // A row without a hash could only ever match a file without content.
    if (files[i].hash->empty()) continue;
    const bool image = files[i].image;
    const std::string& path = *files[i].path;
    const std::optional<FileStamp> stamp = read_file_stamp(path);
    const auto rows = candidates(image, *files[i].hash, stamp);
    if (rows.empty()) continue;
    if (!roots) {
      roots.emplace();
      if (auto folders = list_folders_internal()) {
        for (const Folder& each : *folders) roots->emplace(each.id, each.path);
      }
    }
    const std::string name = file_name(path);
    // Rows compare by (own folder, the very file, same name); ties keep the
    // order read, the longest waiting first.
    const auto score = [&](const WaitingRow& row) {
      const bool same_file = stamp && row.device && row.inode &&
                             *row.device == static_cast<std::int64_t>(stamp->device) &&
                             *row.inode == static_cast<std::int64_t>(stamp->inode);
      return std::tuple(row.folder_id == folder.id, same_file, file_name(row.path) == name);
    };
    const WaitingRow* best = nullptr;
    for (const WaitingRow& row : rows) {
      if (taken.contains({image, row.id}) || !may_take(folder, path, row, *roots)) continue;
      if (!best || score(row) > score(*best)) best = &row;
    }
    if (!best) continue;
    taken.emplace(image, best->id);
    claimed[i] = as_vanished(image, *best);
  }
  return claimed;
}

std::size_t remove_expired(std::optional<std::int64_t> folder_id) {
  {
    std::lock_guard lock(state().mutex);
    if (state().held) return 0;
  }
  const auto keeping = keeping_time();
  const std::int64_t until = wall_clock_ms() - keeping.count();
  std::optional<std::int64_t> next;
  const std::size_t removed =
      sweep(true, until, folder_id, next) + sweep(false, until, folder_id, next);
  if (next) arm_timer(std::chrono::milliseconds(*next - until));
  return removed;
}

void hold_removals() {
  std::lock_guard lock(state().mutex);
  state().held = true;
}

void release_removals() {
  {
    std::lock_guard lock(state().mutex);
    state().held = false;
  }
  const std::int64_t now = wall_clock_ms();
  for (const bool image : {true, false}) {
    if (auto restarted = restart_waiting_time(folder_media::tables(image), now); !restarted) {
      log_warn(kFoldersLog, "Failed to restart the time of rows waiting for their files: " +
                                restarted.error().display_message);
    }
  }
  (void)remove_expired();
}

void set_keeping_time(std::chrono::milliseconds time) {
  std::lock_guard lock(state().mutex);
  state().keeping_time = time;
}

}  // namespace quillory::rows_aside
