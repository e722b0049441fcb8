// Optimisation of one image file: shrunk to the folder's size limit (never
// enlarged), re-encoded as lossy WebP at quality 95 with alpha kept and no
// metadata, and the source moved into "_original" beside it.
//
// Nothing is ever lost or overwritten: the WebP is written under a temporary
// name and moved into place only where nothing exists; when the natural name
// (IMG_1.JPG -> IMG_1.webp) is taken, by the user's own file or by a sibling
// of another extension, the next free "IMG_1 (2).webp" is used. The source
// moves into "_original" without replacing anything there (a taken name gets
// the same numbering). A source that is itself .webp is moved into
// "_original" first and its re-encoded form then takes its place.
// "_original" must be a real directory: where a link or a file stands at that
// name the image is not optimised (the failure is logged, nothing moves), so
// an original never leaves the library through a link.
//
// The program never encodes its own output again: a lossy WebP that already
// fits the limit stands as the optimised file (its own path is answered,
// nothing is written or moved). A kill at any step leaves the picture in
// place: the WebP is published before the source moves, and a restart that
// finds both takes the published WebP (same bytes, same time) instead of
// writing a second; a .webp source is linked into "_original" before its
// re-encoded form takes its name in one swap. A file or folder that vanishes
// meanwhile is one info line, not an error. A kill after the moves and
// before the rows are written is mended when the WebP is next found without
// a row (images/detail/optimized_rows.h).
//
// The files moved are the user's picture: when the row write that follows
// fails, put_back() returns the disk to where the rows still are (the
// original at its path, this run's WebP gone), so no row is left on a path
// that is gone to be removed while its picture gets a new row.
//
// Thread-safety: reentrant. Two optimisations of one source at once would
// take each other's output for their source: callers hold an
// OptimizationClaim for the path around the whole step, row write included.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "core/error.h"
#include "platform/unique_fd/unique_fd.h"

namespace quillory {

// What an optimisation did on disk, and the way back.
class OptimizedFile {
 public:
  // How this run's files stand, to put them back: directories open
  // without links, names within them, and which entries are whose.
  struct Undo {
    std::filesystem::path source;  // as the caller named it (for messages)
    UniqueFd parent;               // the source's folder
    UniqueFd original;             // its "_original"
    std::string source_name;
    std::string kept_name;    // the source's name in "_original"
    bool kept_made = true;    // that name was made by this run
    dev_t source_device = 0;  // the source's entry
    ino_t source_inode = 0;
    std::string output_name;  // the WebP (source_name when in place)
    bool output_made = true;  // published by this run, not found there
    dev_t output_device = 0;
    ino_t output_inode = 0;
  };

  // Nothing was written: the file stands as optimised already, or the
  // optimisation failed with everything in place.
  explicit OptimizedFile(std::string path) : path_(std::move(path)) {}
  OptimizedFile(std::string path, Undo undo) : path_(std::move(path)), undo_(std::move(undo)) {}

  // The WebP file now standing for the source.
  const std::string& path() const { return path_; }
  // Whether a new file stands for the source (beside it or at its name).
  bool rewritten() const { return undo_.has_value(); }
  // Puts the source back at its name and removes the WebP this run
  // published; afterwards nothing is to be undone. Only entries that are
  // still this run's own are moved or removed, nothing is replaced, and
  // when the source cannot go back nothing is removed: the error then says
  // where the original and the WebP are.
  Status put_back(const ContextMap& context);

 private:
  std::string path_;
  std::optional<Undo> undo_;
};

// Optimises the picture at `path`; a failure has left it in place.
Result<OptimizedFile> optimize_image(const std::string& path, std::int64_t max_side_size);

// One optimisation per path at a time in the process: the first scan of a
// folder, its watcher (which starts before the scan) and the periodic pass
// may meet one new file together. Held from before the file is read until
// its row is written; a second claim of the same path waits for the first
// to be released, and then says so (waited()), so its holder can look at
// what the first one left instead of optimising a moved source again.
class OptimizationClaim {
 public:
  explicit OptimizationClaim(const std::string& path);
  ~OptimizationClaim();
  OptimizationClaim(const OptimizationClaim&) = delete;
  OptimizationClaim& operator=(const OptimizationClaim&) = delete;
  bool waited() const { return waited_; }

 private:
  std::string key_;
  bool waited_ = false;
};

}  // namespace quillory
