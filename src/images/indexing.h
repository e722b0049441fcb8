// The per-file pipeline of the image catalogue, driven by the folder scans,
// the periodic check and the watcher (one file per call) and by delete_image.
//
// check_image_file / check_to_optimize classify a path of a folder (reading
// the folder row afresh each time). Side folders are recognised by whole path
// components below the folder, so "_groups/x.jpg" is skipped but
// "the_original.jpg" is not. calculate_file_hash streams a regular file
// through SHA-256.
//
// process_new_image_file inserts the row (never a second row for a path the
// folder already has), counts it and makes the thumbnail;
// process_changed_image_file rewrites the row (optimising first when asked),
// then replaces the stored vector and, when the content changed, remakes the
// thumbnail and, in a folder that detects faces, drops the old picture's
// faces for post-processing to look for again (media/stale_faces.h);
// process_deleted_image_file removes the row with every association in one
// transaction, then its thumbnail (once any optimisation of the path has
// ended: its row has then followed the WebP). Rows keep the size and
// modification time of their file as hashed (media/file_stamp.h). Each runs its own connection and
// transaction: complete or rolled back. Work on disk (optimisation) happens
// before the transaction; when the transaction fails it is undone, so the
// rows and the files keep agreeing. An optimised file carries every row on
// its path, whichever library folder's (folders nest), in that one write
// (images/detail/optimized_rows.h).
//
// A changed image's row follows its file (path, hash, stamp, optimisation)
// in one transaction before anything is asked of the AI service, so that a
// slow or failing service never parts a photo from its row: the watcher,
// hearing an optimised source vanish, finds no row at its path. The new
// vector is asked afterwards (from the caller's source, the AI service in the
// running program), outside any write transaction (a write lock held across
// a network request would starve every other writer). When the content
// changed, the old vector goes with the first write; a failed request then
// leaves the row without one, and post-processing asks again. An update that
// finds no row (moved or removed meanwhile) is an error, never a success.
//
// Thread-safety: every function may run on many threads at once; the
// database orders the writers.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/types.h"
#include "media/catalogue.h"
#include "media/file_hash.h"

namespace quillory {

Result<bool> check_image_file(const std::string& path, std::int64_t folder_id);
Result<bool> check_to_optimize(const std::string& path, std::int64_t folder_id);

// hash: empty when the caller has none. The caller has found no row for path.
Status process_new_image_file(const std::string& path, std::int64_t folder_id,
                              const std::string& hash, bool optimize, std::int64_t max_side_size);
// Where a changed image's new vector comes from: the image (with the path,
// hash and flags about to be written) to its vector, nullopt to keep the
// stored one, or the Error that makes the change fail.
using ChangedImageVectorSource =
    std::function<Result<std::optional<std::vector<float>>>(const Image& image)>;

// image: the current row (id, path, hash, is_optimized are used); `vectors`
// is asked once, after any optimisation and after the row was written.
Status process_changed_image_file(std::int64_t folder_id, const std::string& hash,
                                  const Image& image, bool optimize, std::int64_t max_side_size,
                                  const ChangedImageVectorSource& vectors);
Status process_deleted_image_file(const std::string& path, std::int64_t folder_id);

// Returns once no optimisation of `path` is under way. One that is may have
// moved the file away and not yet written where every row on it went (or
// put it back): whatever takes a vanished path's rows for gone, or sets
// them aside, asks this first.
void await_optimisation(const std::string& path);

// The file of row `id` vanished from `from` and is at `to` in the same folder
// with the same content (the caller matched the hashes): the row follows it,
// keeping its id, vectors, faces, memberships, thumbnail and optimisation
// state; the dates are read from `to`. False, with nothing written, when it
// cannot follow (the row no longer names `from`, `to` already has a row): the
// caller then indexes `to` as a new file.
Result<bool> process_moved_image_file(std::int64_t id, const std::string& from,
                                      const std::string& to, std::int64_t folder_id);
// Several at once, all or none: rows may trade paths (swapped names).
// `displaced`: rows set aside in the same transaction (see
// relocate_catalogued_files).
Result<bool> process_moved_image_files(const std::vector<FileMove>& moves, std::int64_t folder_id,
                                       const std::vector<RowAside>& displaced = {});

// The image catalogue's description, for what is done alike to rows of
// either kind (rows waiting for their files: media/waiting_rows.h).
const MediaTables& image_tables();

}  // namespace quillory
