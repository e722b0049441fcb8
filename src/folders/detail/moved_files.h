// Files that vanished from one path of a folder and came back at another
// (internal).
//
// A rename or a move inside a library folder reaches the catalogue as a path
// that is gone and a path that is new: the watcher hears both in one batch,
// the start-up scan finds a row whose file is gone and a file without a row.
// Taken for a deletion and a new file, the photo would lose its id and with
// it its vectors, faces, favourites, collections, groups and optimisation
// state (an optimised WebP would even be encoded again). A new file whose
// content hash equals a vanished row's of the same kind takes that row over
// instead; a file that matches no row is indexed as new, and the rows no
// file took over are removed by the caller as before.
//
// Only the vanished rows are compared, never the rest of the library: a new
// file is hashed only while rows of its kind have vanished, and that hash
// goes on to its indexing when no row matches, so no file is hashed twice.
// Sources set aside in "_original" are never catalogued, so they are never
// offered here: a file moved into it loses its row, one moved out of it is
// new.
//
// Thread-safety: one thread drives a MovedFiles; catalogue() may spread its
// per-file work over several (the scan indexes new files on every core).
#pragma once

#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/types.h"
#include "folders/detail/vanished_rows.h"

namespace quillory {

// A media file of the folder without a row (not below "_original").
struct ArrivedFile {
  std::string path;
  bool image = true;      // else a video
  bool optimize = false;  // an image the folder wants optimised
};

// Runs work(0) ... work(count - 1), in any order and on any threads, and
// returns when all are done.
using ForEachFile =
    std::function<void(std::size_t count, const std::function<void(std::size_t)>& work)>;

class MovedFiles {
 public:
  explicit MovedFiles(const Folder& folder) : folder_(folder) {}

  // A row of this folder whose file is gone; a row offered twice counts once.
  void add(VanishedRow row);

  // Catalogues the files: each takes over a vanished row of its kind with
  // the same content, or is indexed as new. Rows go to files of their own
  // file name first, so that identical copies keep their own rows. A row
  // that takes a file over is then a known file: an image the folder wants
  // optimised and that is not yet is optimised, and a missing thumbnail is
  // made. Called once, after every add().
  void catalogue(const std::vector<ArrivedFile>& files, const ForEachFile& for_each);

  // The vanished rows that no file took over, in the order they were added.
  std::vector<VanishedRow> unclaimed() const;

 private:
  std::vector<std::optional<std::size_t>> pair(const std::vector<ArrivedFile>& files,
                                               const std::vector<std::string>& hashes);
  bool follow(const VanishedRow& row, const ArrivedFile& file);
  bool has_rows_of(bool image) const { return image ? images_ > 0 : videos_ > 0; }

  const Folder& folder_;
  std::vector<VanishedRow> rows_;
  std::set<std::pair<bool, std::int64_t>> known_;
  std::size_t images_ = 0;
  std::size_t videos_ = 0;
  std::unordered_map<std::string, std::vector<std::size_t>> by_content_;
  mutable std::mutex mutex_;  // guards claimed_ while files are catalogued
  std::vector<bool> claimed_;
};

}  // namespace quillory
