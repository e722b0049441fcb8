#include "folders/detail/rows_aside.h"

#include <filesystem>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>

#include "core/file_gone.h"
#include "core/log.h"
#include "folders/detail/count_query.h"
#include "folders/detail/media_ops.h"
#include "platform/runtime/immortal.h"
#include "platform/runtime/runtime.h"

namespace quillory::rows_aside {
namespace {

using Clock = std::chrono::steady_clock;

struct Kept {
  VanishedRow row;
  Clock::time_point until;
};

// One folder's rows, by content ("image:" or "video:" and the hash).
struct FolderRows {
  std::unordered_map<std::string, std::vector<Kept>> by_content;
  std::set<std::pair<bool, std::int64_t>> ids;
  std::size_t images = 0;
  std::size_t videos = 0;
  bool timer_armed = false;
};

// Timers run on pool threads that live until the process ends.
struct State {
  std::mutex mutex;
  std::unordered_map<std::int64_t, FolderRows> folders;
  std::chrono::milliseconds keeping_time{60000};
};

State& state() {
  static Immortal<State> instance;
  return instance.get();
}

std::string content_key(bool image, const std::string& hash) {
  return (image ? "image:" : "video:") + hash;
}

std::string file_name(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

void forget_id(FolderRows& rows, const VanishedRow& row) {
  rows.ids.erase({row.image, row.id});
  --(row.image ? rows.images : rows.videos);
}

// The rows whose time is up, taken out (under the lock).
std::vector<VanishedRow> take_expired(FolderRows& rows, Clock::time_point now) {
  std::vector<VanishedRow> expired;
  for (auto it = rows.by_content.begin(); it != rows.by_content.end();) {
    auto& kept = it->second;
    for (auto entry = kept.begin(); entry != kept.end();) {
      if (entry->until > now) {
        ++entry;
        continue;
      }
      forget_id(rows, entry->row);
      expired.push_back(std::move(entry->row));
      entry = kept.erase(entry);
    }
    it = kept.empty() ? rows.by_content.erase(it) : std::next(it);
  }
  return expired;
}

std::optional<Clock::time_point> earliest(const FolderRows& rows) {
  std::optional<Clock::time_point> first;
  for (const auto& [key, kept] : rows.by_content) {
    for (const Kept& entry : kept) {
      if (!first || entry.until < *first) first = entry.until;
    }
  }
  return first;
}

// A row goes only while its file is gone and it still stands on that path:
// a file back at the path, or a row that took the path meanwhile, keeps it.
bool remove(std::int64_t folder_id, const VanishedRow& row) {
  if (!file_is_gone(row.path)) return false;
  if (row.image) {
    auto found = folder_media::find_image(row.path, folder_id);
    if (!found || !*found || (*found)->id != row.id) return false;
  } else {
    auto found = folder_media::find_video(row.path, folder_id);
    if (!found || !*found || (*found)->id != row.id) return false;
  }
  log_info(kFoldersLog, "File deleted: " + row.path);
  auto done = row.image ? folder_media::deleted_image(row.path, folder_id)
                        : folder_media::deleted_video(row.path, folder_id);
  if (!done) {
    log_warn(kFoldersLog,
             "Failed to process deleted file " + row.path + ": " + done.error().display_message);
    return false;
  }
  return true;
}

void arm_timer(std::int64_t folder_id, Clock::time_point at) {
  spawn_after(std::max(at - Clock::now(), Clock::duration::zero()), Pool::background, [folder_id] {
    {
      std::lock_guard lock(state().mutex);
      const auto it = state().folders.find(folder_id);
      if (it == state().folders.end()) return;
      it->second.timer_armed = false;
    }
    (void)remove_expired(folder_id);
  });
}

}  // namespace

void keep(std::int64_t folder_id, std::vector<VanishedRow> rows) {
  if (rows.empty()) return;
  std::lock_guard lock(state().mutex);
  const auto until = Clock::now() + state().keeping_time;
  FolderRows& kept = state().folders[folder_id];
  for (VanishedRow& row : rows) {
    if (!kept.ids.emplace(row.image, row.id).second) continue;
    ++(row.image ? kept.images : kept.videos);
    const std::string key = content_key(row.image, row.hash);
    kept.by_content[key].push_back({std::move(row), until});
  }
}

bool holds(std::int64_t folder_id, bool image) {
  std::lock_guard lock(state().mutex);
  const auto it = state().folders.find(folder_id);
  return it != state().folders.end() && (image ? it->second.images : it->second.videos) > 0;
}

std::vector<std::optional<VanishedRow>> claim(std::int64_t folder_id,
                                              const std::vector<Claimant>& files) {
  std::vector<std::optional<VanishedRow>> claimed(files.size());
  std::lock_guard lock(state().mutex);
  const auto folder = state().folders.find(folder_id);
  if (folder == state().folders.end()) return claimed;
  FolderRows& rows = folder->second;
  for (const bool same_name_only : {true, false}) {
    for (std::size_t i = 0; i < files.size(); ++i) {
      // A row without a hash could only ever match a file without content.
      if (claimed[i] || files[i].hash->empty()) continue;
      const auto found = rows.by_content.find(content_key(files[i].image, *files[i].hash));
      if (found == rows.by_content.end()) continue;
      const std::string name = file_name(*files[i].path);
      auto& kept = found->second;
      for (auto entry = kept.begin(); entry != kept.end(); ++entry) {
        if (same_name_only && file_name(entry->row.path) != name) continue;
        forget_id(rows, entry->row);
        claimed[i] = std::move(entry->row);
        kept.erase(entry);
        break;
      }
      if (kept.empty()) rows.by_content.erase(found);
    }
  }
  return claimed;
}

bool take(std::int64_t folder_id, bool image, std::int64_t id) {
  std::lock_guard lock(state().mutex);
  const auto folder = state().folders.find(folder_id);
  if (folder == state().folders.end() || !folder->second.ids.contains({image, id})) return false;
  FolderRows& rows = folder->second;
  for (auto it = rows.by_content.begin(); it != rows.by_content.end(); ++it) {
    auto& kept = it->second;
    for (auto entry = kept.begin(); entry != kept.end(); ++entry) {
      if (entry->row.image != image || entry->row.id != id) continue;
      forget_id(rows, entry->row);
      kept.erase(entry);
      if (kept.empty()) rows.by_content.erase(it);
      return true;
    }
  }
  return false;
}

std::size_t remove_expired(std::int64_t folder_id) {
  std::vector<VanishedRow> expired;
  {
    std::lock_guard lock(state().mutex);
    const auto folder = state().folders.find(folder_id);
    if (folder == state().folders.end()) return 0;
    expired = take_expired(folder->second, Clock::now());
  }
  std::size_t removed = 0;
  for (const VanishedRow& row : expired) removed += remove(folder_id, row) ? 1 : 0;
  std::lock_guard lock(state().mutex);
  const auto folder = state().folders.find(folder_id);
  if (folder == state().folders.end() || folder->second.timer_armed) return removed;
  if (const auto next = earliest(folder->second)) {
    folder->second.timer_armed = true;
    arm_timer(folder_id, *next);
  } else {
    state().folders.erase(folder);
  }
  return removed;
}

void forget(std::int64_t folder_id) {
  std::lock_guard lock(state().mutex);
  state().folders.erase(folder_id);
}

void set_keeping_time(std::chrono::milliseconds time) {
  std::lock_guard lock(state().mutex);
  state().keeping_time = time;
}

}  // namespace quillory::rows_aside
