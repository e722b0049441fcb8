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
// meanwhile is one info line, not an error.
//
// Thread-safety: reentrant. Two optimisations of one source at once would
// take each other's output for their source: callers hold an
// OptimizationClaim for the path around the whole step.
#pragma once

#include <cstdint>
#include <string>

#include "core/error.h"

namespace quillory {

// Returns the path of the WebP file now standing for the source.
Result<std::string> optimize_image(const std::string& path, std::int64_t max_side_size);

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
