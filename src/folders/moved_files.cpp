#include "folders/detail/moved_files.h"

#include <filesystem>
#include <unordered_map>

#include "core/log.h"
#include "folders/detail/count_query.h"
#include "folders/detail/media_ops.h"
#include "folders/detail/rows_aside.h"

namespace quillory {
namespace {

std::string content_key(bool image, const std::string& hash) {
  return (image ? "image:" : "video:") + hash;
}

std::string file_name(const std::string& path) {
  return std::filesystem::path(path).filename().string();
}

}  // namespace

// What one file of the batch takes over: a changed file's row (`changed`,
// its index) or a kept row (`aside`), or nothing.
struct MovedFiles::Claim {
  std::optional<std::size_t> changed;
  std::optional<VanishedRow> aside;
  bool any() const { return changed || aside; }
};

void MovedFiles::followed(const VanishedRow& row, const ArrivedFile& file) {
  log_info(kFoldersLog, "File moved: " + row.path + " -> " + file.path);
  if (!row.image) {
    Video video;
    video.id = row.id;
    video.path = file.path;
    video.hash = row.hash;
    video.folder_id = folder_.id;
    folder_media::thumbnail(video);
    return;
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
}

// Whether the file's path got a row of the same content since the file was
// found without one, newer than `row`: the watcher and the start-up scan
// met the same file (renamed again while the scan walked). That row is the
// second of one file and goes, so the older row, with all the user made of
// it, takes the path.
bool MovedFiles::made_meanwhile(const VanishedRow& row, const ArrivedFile& file) {
  std::optional<VanishedRow> other;
  if (row.image) {
    if (auto found = folder_media::find_image(file.path, folder_.id); found && *found) {
      other = vanished_row(**found);
    }
  } else if (auto found = folder_media::find_video(file.path, folder_.id); found && *found) {
    other = vanished_row(**found);
  }
  if (!other || other->id <= row.id || other->hash != row.hash) return false;
  log_info(kFoldersLog, "File catalogued twice: " + file.path + " keeps its older row");
  auto removed = row.image ? folder_media::deleted_image(file.path, folder_.id)
                           : folder_media::deleted_video(file.path, folder_.id);
  return removed.has_value();
}

bool MovedFiles::follow(const VanishedRow& row, const ArrivedFile& file) {
  const auto move = [&] {
    auto moved = folder_media::moved_rows(
        row.image, {FileMove{row.id, row.path, file.path, row.folder_id}}, folder_.id);
    return moved && *moved;
  };
  if (!move() && !(made_meanwhile(row, file) && move())) return false;
  followed(row, file);
  return true;
}

void MovedFiles::make_new(const ArrivedFile& file, const std::string& hash) {
  if (file.image) {
    (void)folder_media::new_image(file.path, folder_.id, file.optimize, folder_.max_side_size,
                                  hash);
  } else {
    (void)folder_media::new_video(file.path, folder_.id, hash);
  }
}

// Claimants are the new files, then the changed ones (index files.size() +
// i). Each takes, by its content and its own file name first, a changed
// file's row of this batch (never its own), else a kept row.
std::vector<MovedFiles::Claim> MovedFiles::pair(const std::vector<ArrivedFile>& files,
                                                const std::vector<std::string>& hashes) {
  const std::size_t count = files.size() + changed_.size();
  const auto file_of = [&](std::size_t k) -> const ArrivedFile& {
    return k < files.size() ? files[k] : changed_[k - files.size()].file;
  };
  const auto hash_of = [&](std::size_t k) -> const std::string& {
    return k < files.size() ? hashes[k] : changed_[k - files.size()].hash;
  };
  std::vector<Claim> claims(count);
  std::unordered_map<std::string, std::vector<std::size_t>> by_content;
  for (std::size_t c = 0; c < changed_.size(); ++c) {
    by_content[content_key(changed_[c].row.image, changed_[c].row.hash)].push_back(c);
  }
  std::vector<bool> taken(changed_.size(), false);
  for (const bool same_name_only : {true, false}) {
    for (std::size_t k = 0; k < count && !by_content.empty(); ++k) {
      if (claims[k].any() || hash_of(k).empty()) continue;
      const auto found = by_content.find(content_key(file_of(k).image, hash_of(k)));
      if (found == by_content.end()) continue;
      const std::string name = file_name(file_of(k).path);
      for (const std::size_t c : found->second) {
        if (taken[c] || c + files.size() == k) continue;
        if (same_name_only && file_name(changed_[c].row.path) != name) continue;
        taken[c] = true;
        claims[k].changed = c;
        break;
      }
    }
  }
  std::vector<rows_aside::Claimant> claimants(count);
  for (std::size_t k = 0; k < count; ++k) {
    static const std::string none;
    claimants[k] = {file_of(k).image, &file_of(k).path, claims[k].any() ? &none : &hash_of(k)};
  }
  auto aside = rows_aside::claim(folder_, claimants);
  for (std::size_t k = 0; k < count; ++k) {
    if (aside[k]) claims[k].aside = std::move(aside[k]);
  }
  return claims;
}

// The changed files' paths change hands: rows that trade paths move
// together, and a row whose path is taken while its own content went nowhere
// waits for it, set aside in the same transaction. False when the moves
// could not be written (nothing moved or set aside then).
bool MovedFiles::trade(std::vector<Claim>& claims, const std::vector<ArrivedFile>& files) {
  std::vector<bool> leaves(changed_.size(), false);
  for (const Claim& claim : claims) {
    if (claim.changed) leaves[*claim.changed] = true;
  }
  std::vector<FileMove> moves[2];  // videos, images
  for (std::size_t k = 0; k < claims.size(); ++k) {
    const Claim& claim = claims[k];
    const bool to_changed_path = k >= files.size();
    if (!claim.changed && !to_changed_path) continue;  // a plain move: followed alone
    if (!claim.any()) continue;
    const ArrivedFile& file = to_changed_path ? changed_[k - files.size()].file : files[k];
    const VanishedRow& row = claim.changed ? changed_[*claim.changed].row : *claim.aside;
    moves[row.image].push_back({row.id, row.path, file.path, row.folder_id});
  }
  std::vector<RowAside> displaced[2];
  for (std::size_t c = 0; c < changed_.size(); ++c) {
    const Claim& claim = claims[files.size() + c];
    if (leaves[c] || !claim.any()) continue;
    const VanishedRow& row = changed_[c].row;
    log_info(kFoldersLog, "File replaced: " + row.path);
    displaced[row.image].push_back({row.id, row.path, folder_.id});
  }
  bool done = true;
  for (const bool image : {true, false}) {
    if (moves[image].empty() && displaced[image].empty()) continue;
    auto moved = folder_media::moved_rows(image, moves[image], folder_.id, displaced[image]);
    if (!moved || !*moved) done = false;
  }
  return done;
}

// The new files that take a waiting row, each moved alone otherwise, are
// first moved all at once: a folder of thousands coming back is one write
// instead of one each. Which of the claims were moved; when the write fails
// as a whole (one of them changed meanwhile) each is tried alone after.
std::vector<bool> MovedFiles::move_together(const std::vector<Claim>& claims,
                                            const std::vector<ArrivedFile>& files) {
  std::vector<bool> moved(claims.size(), false);
  for (const bool image : {true, false}) {
    std::vector<FileMove> moves;
    std::vector<std::size_t> which;
    for (std::size_t k = 0; k < files.size(); ++k) {
      const Claim& claim = claims[k];
      if (!claim.aside || claim.changed || claim.aside->image != image) continue;
      moves.push_back({claim.aside->id, claim.aside->path, files[k].path, claim.aside->folder_id});
      which.push_back(k);
    }
    if (moves.size() < 2) continue;
    if (auto done = folder_media::moved_rows(image, moves, folder_.id); !done || !*done) continue;
    for (const std::size_t k : which) moved[k] = true;
  }
  return moved;
}

std::size_t MovedFiles::catalogue(const std::vector<ArrivedFile>& files,
                                  const ForEachFile& for_each) {
  std::optional<rows_aside::Offering> offering(std::in_place);
  rows_aside::keep(std::move(rows_));
  rows_.clear();
  // Every file is matched by its content, and the hash goes on to its
  // indexing when no row takes it.
  std::vector<std::string> hashes(files.size());
  for_each(files.size(), [&](std::size_t i) {
    if (auto hash = folder_media::file_hash(files[i].path)) hashes[i] = std::move(*hash);
  });
  std::vector<Claim> claims = pair(files, hashes);
  const bool traded = changed_.empty() || trade(claims, files);
  std::vector<bool> leaves(changed_.size(), false);
  for (const Claim& claim : claims) {
    if (claim.changed && traded) leaves[*claim.changed] = true;
  }
  const std::vector<bool> moved = move_together(claims, files);
  for_each(claims.size(), [&](std::size_t k) {
    Claim& claim = claims[k];
    const bool changed_path = k >= files.size();
    const ArrivedFile& file = changed_path ? changed_[k - files.size()].file : files[k];
    const std::string& hash = changed_path ? changed_[k - files.size()].hash : hashes[k];
    if ((claim.any() && (claim.changed || changed_path) && traded) || moved[k]) {
      followed(claim.changed ? changed_[*claim.changed].row : *claim.aside, file);
      return;
    }
    // A row that could not follow (taken or changed meanwhile) still waits.
    if (claim.aside && !changed_path && follow(*claim.aside, file)) return;
    if (changed_path && !leaves[k - files.size()]) {
      changed_[k - files.size()].edited_in_place();
      return;
    }
    make_new(file, hash);
  });
  changed_.clear();
  offering.reset();
  return rows_aside::remove_expired(folder_.id);
}

}  // namespace quillory
