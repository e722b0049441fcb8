// Files that vanished from one path and came back at another (internal).
//
// A rename or a move reaches the catalogue as a path that is gone and a path
// that is new: the watcher hears both in one batch or in two (or two
// watchers hear one each, for a move between library folders), the start-up
// scan finds a row whose file is gone and a file without a row. Taken for a
// deletion and a new file, the photo would lose its id and with it its
// vectors, faces, favourites, collections, groups and optimisation state (an
// optimised WebP would even be encoded again). The rows whose files are gone
// are set aside a while (rows_aside.h); a new file whose content hash equals
// a waiting row's of the same kind takes that row over instead, whether the
// row vanished in this batch or an earlier one, in this folder or another,
// in a check or in a scan. A file that matches no row is indexed as new.
//
// Only the waiting rows are compared, never the rest of the library, through
// an index on their hashes; a new file's hash goes on to its indexing when
// no row matches, so no file is hashed twice. Sources set aside in
// "_original" are never catalogued, so they are never offered here: a file
// moved into it loses its row, one moved out of it is new.
//
// Thread-safety: one thread drives a MovedFiles; catalogue() may spread its
// per-file work over several (the scan indexes new files on every core).
#pragma once

#include <functional>
#include <optional>
#include <string>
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

// A known file of the folder whose content is no longer its row's: edited
// in place, or another photo put on its name (a rename over it, swapped
// names).
struct ChangedFile {
  ArrivedFile file;
  std::string hash;  // the file's content now
  VanishedRow row;   // the row on its path, with the content it was made from
  // Handles the file as an edit of its row (the caller's changed-file work).
  std::function<void()> edited_in_place;
};

// Runs work(0) ... work(count - 1), in any order and on any threads, and
// returns when all are done.
using ForEachFile =
    std::function<void(std::size_t count, const std::function<void(std::size_t)>& work)>;

class MovedFiles {
 public:
  explicit MovedFiles(const Folder& folder) : folder_(folder) {}

  // A row of this folder whose file is gone; a row offered twice counts once.
  void add(VanishedRow row) {
    row.folder_id = folder_.id;
    rows_.push_back(std::move(row));
  }

  // A known file whose content changed; its row is not touched before
  // catalogue().
  void add_changed(ChangedFile file) { changed_.push_back(std::move(file)); }

  // Sets the added rows aside, then catalogues the files. What the user
  // made of a photo follows its content: a new or changed file whose content
  // is that of a waiting row, or of a changed file's row, takes that row
  // over (see rows_aside::claim for which of several); a changed file whose
  // row's content went elsewhere gets that row's path taken by the row of
  // its own content, or a new row, and a row whose path another row took
  // while its content is nowhere waits for it, set aside in the same write.
  // A changed file that nothing takes over is an edit in place: its row
  // stays, updated. Other files are indexed as new. A row that takes a file
  // over is then a known file: an image the folder wants optimised and that
  // is not yet is optimised, and a missing thumbnail is made. Last, the
  // waiting rows whose time is up are removed. Called once, after every
  // add(); answers how many rows were removed.
  std::size_t catalogue(const std::vector<ArrivedFile>& files, const ForEachFile& for_each);

 private:
  struct Claim;
  std::vector<Claim> pair(const std::vector<ArrivedFile>& files,
                          const std::vector<std::string>& hashes);
  bool follow(const VanishedRow& row, const ArrivedFile& file);
  bool made_meanwhile(const VanishedRow& row, const ArrivedFile& file);
  void followed(const VanishedRow& row, const ArrivedFile& file);
  bool trade(std::vector<Claim>& claims, const std::vector<ArrivedFile>& files);
  std::vector<bool> move_together(const std::vector<Claim>& claims,
                                  const std::vector<ArrivedFile>& files);
  void make_new(const ArrivedFile& file, const std::string& hash);

  const Folder& folder_;
  std::vector<VanishedRow> rows_;
  std::vector<ChangedFile> changed_;
};

}  // namespace quillory
