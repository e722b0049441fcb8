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

std::optional<std::size_t> MovedFiles::claim(bool image, const std::string& hash,
                                             const std::string& path) {
  std::lock_guard lock(mutex_);
  const auto found = by_content_.find(content_key(image, hash));
  if (found == by_content_.end()) return std::nullopt;
  std::optional<std::size_t> chosen;
  const std::string name = file_name(path);
  for (const std::size_t i : found->second) {
    if (claimed_[i]) continue;
    if (!chosen) chosen = i;
    if (file_name(rows_[i].path) == name) {
      chosen = i;
      break;
    }
  }
  if (chosen) claimed_[*chosen] = true;
  return chosen;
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

void MovedFiles::arrive(const ArrivedFile& file) {
  std::string hash;
  if (has_rows_of(file.image)) {
    if (auto computed = folder_media::file_hash(file.path)) {
      hash = std::move(*computed);
      if (const auto claimed = claim(file.image, hash, file.path)) {
        if (follow(rows_[*claimed], file)) return;
        // It could not follow (its row changed meanwhile): it goes as before.
        std::lock_guard lock(mutex_);
        claimed_[*claimed] = false;
      }
    }
  }
  if (file.image) {
    (void)folder_media::new_image(file.path, folder_.id, file.optimize, folder_.max_side_size,
                                  hash);
  } else {
    (void)folder_media::new_video(file.path, folder_.id, hash);
  }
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
