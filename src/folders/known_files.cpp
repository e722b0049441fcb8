#include "folders/detail/known_files.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <optional>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "core/log.h"
#include "folders/detail/count_query.h"
#include "folders/detail/media_ops.h"
#include "folders/detail/moved_files.h"
#include "platform/unique_fd/unique_fd.h"

namespace quillory {
namespace {

// The hash of a file whose stamp differs from what its row keeps, when its
// content differs too; nullopt when it is the row's content (the new stamp is
// then kept, by keep()) or cannot be read (logged; the row stays as it is).
// An unchanged file whose row does not know which file it is is noted in
// `identities`: its stat says so without reading it.
template <class Keep, class Note>
std::optional<std::string> new_content_hash(const std::string& path, const std::string& row_hash,
                                            std::int64_t modified_at, const StoredStamp* stored,
                                            const FileStamp& now, Keep&& keep,
                                            Note&& note_identity) {
  if (!stamp_differs(stored ? *stored : StoredStamp{}, modified_at, now)) {
    if (stored && !stored->knows_file) note_identity();
    return std::nullopt;
  }
  auto hash = folder_media::file_hash(path);
  if (!hash) {
    log_warn(kFoldersLog,
             "Failed to calculate hash for " + path + ": " + hash.error().display_message);
    return std::nullopt;
  }
  if (*hash == row_hash) {
    keep();
    return std::nullopt;
  }
  return std::move(*hash);
}

void log_change_failure(const std::string& path, const Error& error) {
  log_error(kFoldersLog, "Failed to process edited file " + path + ": " + error.display_message);
}

// Calls follow(file, stamp) for every known file that can be looked at: one
// fstatat per file relative to its directory, opened once (as stat does,
// links are followed). A directory that cannot be opened is left out whole.
template <class Follow>
std::size_t stat_each(const std::vector<KnownFile>& files, Follow&& follow) {
  std::unordered_map<std::string_view, std::vector<const KnownFile*>> by_directory;
  for (const KnownFile& file : files) {
    const std::string_view path = file.path;
    const auto slash = path.rfind('/');
    if (slash == std::string_view::npos || path.find('\0') != std::string_view::npos) continue;
    by_directory[path.substr(0, slash + 1)].push_back(&file);
  }
  std::size_t followed = 0;
  for (const auto& [directory, members] : by_directory) {
    const UniqueFd fd(::open(std::string(directory).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (!fd.valid()) continue;
    for (const KnownFile* file : members) {
      const std::string name = file->path.substr(directory.size());
      struct stat info {};
      if (::fstatat(fd.get(), name.c_str(), &info, 0) != 0 || !S_ISREG(info.st_mode)) continue;
      if (follow(*file, file_stamp_of(info))) ++followed;
    }
  }
  return followed;
}

// A known file of the periodic check whose content changed: its whole row is
// read only now, for the handler.
template <class Row, class Find>
bool follow_known_file(const Folder& folder, const KnownFile& file, const FileStamp& now,
                       Find&& find, MovedFiles& moved, FileIdentities& identities) {
  const auto hash = new_content_hash(
      file.path, file.hash, file.modified_at, &file.stamp, now,
      [&] {
        Row row;
        row.id = file.id;
        row.path = file.path;
        folder_media::keep_stamp(row, now);
      },
      [&] { identities.note(std::is_same_v<Row, Image>, file.id, file.path, now); });
  if (!hash) return false;
  auto row = find(file.path, folder.id);
  if (!row || !*row || (*row)->id != file.id) return false;  // gone or replaced meanwhile
  moved.add_changed(changed_file(folder, file.path, **row, *hash));
  return true;
}

}  // namespace

const StoredStamp* stamp_of(const StoredStamps& stamps, std::int64_t id) {
  const auto it = stamps.find(id);
  return it == stamps.end() ? nullptr : &it->second;
}

void FileIdentities::note(bool image, std::int64_t id, const std::string& path,
                          const FileStamp& now) {
  (image ? images_ : videos_).push_back({id, path, now, link_target_of(path)});
}

void FileIdentities::store() const {
  for (const bool image : {true, false}) {
    // Best effort: a row left without them is noted again at the next check.
    if (auto stored = folder_media::store_identities(image, image ? images_ : videos_); !stored) {
      log_warn(kFoldersLog, "Failed to record which files rows name: " +
                                stored.error().display_message);
    }
  }
}

std::optional<std::string> changed_content(const std::string& path, const Image& row,
                                           const StoredStamp* stored, const FileStamp& now,
                                           FileIdentities& identities) {
  return new_content_hash(
      path, row.hash, row.modified_at, stored, now, [&] { folder_media::keep_stamp(row, now); },
      [&] { identities.note(true, row.id, path, now); });
}

std::optional<std::string> changed_content(const std::string& path, const Video& row,
                                           const StoredStamp* stored, const FileStamp& now,
                                           FileIdentities& identities) {
  return new_content_hash(
      path, row.hash, row.modified_at, stored, now, [&] { folder_media::keep_stamp(row, now); },
      [&] { identities.note(false, row.id, path, now); });
}

bool due_for_optimisation(const Folder& folder, const std::string& path, const Image& row,
                          bool folder_optimizes) {
  return !row.is_optimized && folder_optimizes && folder_media::wants_optimization(path, folder.id);
}

void process_change(const Folder& folder, const std::string& path, const Image& row,
                    const std::string& hash, bool optimize) {
  if (auto done = folder_media::changed_image(folder.id, hash, row, optimize, folder.max_side_size);
      !done) {
    log_change_failure(path, done.error());
  }
}

void process_change(const Folder& folder, const std::string& path, const Video& row,
                    const std::string& hash) {
  if (auto done = folder_media::changed_video(folder.id, hash, row); !done) {
    log_change_failure(path, done.error());
  }
}

ChangedFile changed_file(const Folder& folder, const std::string& path, const Image& row,
                         std::string hash) {
  const bool optimize = due_for_optimisation(folder, path, row);
  ChangedFile file{{path, true, optimize}, hash, vanished_row(row), {}};
  file.edited_in_place = [&folder, path, row, hash, optimize] {
    process_change(folder, path, row, hash, optimize);
    folder_media::thumbnail(row);
  };
  return file;
}

ChangedFile changed_file(const Folder& folder, const std::string& path, const Video& row,
                         std::string hash) {
  ChangedFile file{{path, false, false}, hash, vanished_row(row), {}};
  file.edited_in_place = [&folder, path, row, hash] {
    process_change(folder, path, row, hash);
    folder_media::thumbnail(row);
  };
  return file;
}

Result<std::size_t> follow_changed_files(const Folder& folder) {
  auto images = folder_media::known_images(folder.id);
  if (!images) return std::unexpected(images.error());
  auto videos = folder_media::known_videos(folder.id);
  if (!videos) return std::unexpected(videos.error());
  MovedFiles moved(folder);
  FileIdentities identities;
  const std::size_t changed =
      stat_each(*images,
                [&](const KnownFile& file, const FileStamp& now) {
                  return follow_known_file<Image>(folder, file, now, folder_media::find_image,
                                                  moved, identities);
                }) +
      stat_each(*videos, [&](const KnownFile& file, const FileStamp& now) {
        return follow_known_file<Video>(folder, file, now, folder_media::find_video, moved,
                                        identities);
      });
  identities.store();
  (void)moved.catalogue({}, [](std::size_t count, const auto& work) {
    for (std::size_t i = 0; i < count; ++i) work(i);
  });
  return changed;
}

}  // namespace quillory
