#include "folders/detail/moved_files.h"

#include "core/log.h"
#include "folders/detail/count_query.h"
#include "folders/detail/media_ops.h"
#include "folders/detail/rows_aside.h"

namespace quillory {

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

std::size_t MovedFiles::catalogue(const std::vector<ArrivedFile>& files,
                                  const ForEachFile& for_each) {
  rows_aside::keep(folder_.id, std::move(rows_));
  rows_.clear();
  const bool images = rows_aside::holds(folder_.id, true);
  const bool videos = rows_aside::holds(folder_.id, false);
  std::vector<std::string> hashes(files.size());
  for_each(files.size(), [&](std::size_t i) {
    if (!(files[i].image ? images : videos)) return;
    if (auto hash = folder_media::file_hash(files[i].path)) hashes[i] = std::move(*hash);
  });
  std::vector<rows_aside::Claimant> claimants;
  claimants.reserve(files.size());
  for (std::size_t i = 0; i < files.size(); ++i) {
    claimants.push_back({files[i].image, &files[i].path, &hashes[i]});
  }
  const auto rows = rows_aside::claim(folder_.id, claimants);
  for_each(files.size(), [&](std::size_t i) {
    const ArrivedFile& file = files[i];
    if (const auto& row = rows[i]) {
      if (follow(*row, file)) return;
      // It could not follow (its row changed meanwhile): it waits again.
      rows_aside::keep(folder_.id, {*row});
    }
    if (file.image) {
      (void)folder_media::new_image(file.path, folder_.id, file.optimize, folder_.max_side_size,
                                    hashes[i]);
    } else {
      (void)folder_media::new_video(file.path, folder_.id, hashes[i]);
    }
  });
  return rows_aside::remove_expired(folder_.id);
}

}  // namespace quillory
