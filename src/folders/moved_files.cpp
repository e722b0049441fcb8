#include "folders/detail/moved_files.h"

#include <filesystem>

#include "core/log.h"
#include "folders/detail/count_query.h"
#include "folders/detail/media_ops.h"

namespace quillory {
namespace {

std::string content_key(bool image, const std::string& hash) {
  return (image ? "image:" : "video:") + hash;
}

std::string file_name(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

}  // namespace

void MovedFiles::add(VanishedRow row) {
  if (!known_.emplace(row.image, row.id).second) return;
  // A row without a hash could only ever match a file without content.
  if (!row.hash.empty()) by_content_[content_key(row.image, row.hash)].push_back(rows_.size());
  ++(row.image ? images_ : videos_);
  rows_.push_back(std::move(row));
  claimed_.push_back(false);
}

std::vector<std::optional<std::size_t>> MovedFiles::pair(const std::vector<ArrivedFile>& files,
                                                         const std::vector<std::string>& hashes) {
  std::vector<std::optional<std::size_t>> rows(files.size());
  for (const bool same_name_only : {true, false}) {
    for (std::size_t i = 0; i < files.size(); ++i) {
      if (rows[i] || hashes[i].empty()) continue;
      const auto found = by_content_.find(content_key(files[i].image, hashes[i]));
      if (found == by_content_.end()) continue;
      const std::string name = file_name(files[i].path);
      for (const std::size_t row : found->second) {
        if (claimed_[row] || (same_name_only && file_name(rows_[row].path) != name)) continue;
        claimed_[row] = true;
        rows[i] = row;
        break;
      }
    }
  }
  return rows;
}

bool MovedFiles::follow(const VanishedRow& row, const ArrivedFile& file) {
  auto moved = row.image ? folder_media::moved_image(row.id, row.path, file.path, folder_.id)
                         : folder_media::moved_video(row.id, row.path, file.path, folder_.id);
  if (!moved || !*moved) return false;
  log_info(kFoldersLog, "File moved: " + row.path + " -> " + file.path);
  if (!row.image) {
    Video video;
    video.id = row.id;
    video.path = file.path;
    video.hash = row.hash;
    video.folder_id = folder_.id;
    folder_media::thumbnail(video);
    return true;
  }
  Image image;
  image.id = row.id;
  image.path = file.path;
  image.hash = row.hash;
  image.folder_id = folder_.id;
  image.is_optimized = row.optimized;
  if (!row.optimized && file.optimize) {
    (void)folder_media::changed_image(folder_.id, row.hash, image, true, folder_.max_side_size);
  }
  folder_media::thumbnail(image);
  return true;
}

void MovedFiles::catalogue(const std::vector<ArrivedFile>& files, const ForEachFile& for_each) {
  std::vector<std::string> hashes(files.size());
  for_each(files.size(), [&](std::size_t i) {
    if (!has_rows_of(files[i].image)) return;
    if (auto hash = folder_media::file_hash(files[i].path)) hashes[i] = std::move(*hash);
  });
  const auto rows = pair(files, hashes);
  for_each(files.size(), [&](std::size_t i) {
    const ArrivedFile& file = files[i];
    if (const auto row = rows[i]) {
      if (follow(rows_[*row], file)) return;
      // It could not follow (its row changed meanwhile): both go as before.
      std::lock_guard lock(mutex_);
      claimed_[*row] = false;
    }
    if (file.image) {
      (void)folder_media::new_image(file.path, folder_.id, file.optimize, folder_.max_side_size,
                                    hashes[i]);
    } else {
      (void)folder_media::new_video(file.path, folder_.id, hashes[i]);
    }
  });
}

std::vector<VanishedRow> MovedFiles::unclaimed() const {
  std::lock_guard lock(mutex_);
  std::vector<VanishedRow> rows;
  for (std::size_t i = 0; i < rows_.size(); ++i) {
    if (!claimed_[i]) rows.push_back(rows_[i]);
  }
  return rows;
}

}  // namespace quillory
