// Known files edited while no watcher heard it (internal).
//
// The watcher sees an edit only while it runs and its kernel queue keeps up:
// a photo overwritten while the program was closed, or on a file system
// whose changes inotify does not report, would keep its old hash, vector and
// thumbnail for ever. So the start-up scan and the periodic check compare each
// known file's size and modification time with those its row keeps
// (media/file_stamp.h). A difference is a possible change, and the file's hash
// decides: new content goes to the changed-file handler (new hash, vector and
// thumbnail); the same content only has its new stamp recorded, so the file
// is not read again next time.
//
// Thread-safety: any thread; each call opens its own connections.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/error.h"
#include "core/types.h"
#include "folders/detail/moved_files.h"
#include "media/catalogue.h"
#include "media/file_stamp.h"

namespace quillory {

// The stamps of a folder's rows of one kind, by row id; stamp_of: a row's,
// or null when it keeps none.
using StoredStamps = std::unordered_map<std::int64_t, StoredStamp>;
const StoredStamp* stamp_of(const StoredStamps& stamps, std::int64_t id);

// Rows written before rows kept which file they name (device, inode, link
// target), met by a walk with their file unchanged: the delete's same-file
// check and a returning file's match need those, so the stat the walk made
// anyway supplies them, and they are written together when it ends. A row
// is noted only while it keeps none, so this happens once per row; nothing
// is hashed for it.
class FileIdentities {
 public:
  void note(bool image, std::int64_t id, const std::string& path, const FileStamp& now);
  // Writes every note (best effort: a failure is logged, and the rows are
  // noted again at the next check).
  void store() const;

 private:
  std::vector<FileIdentity> images_;
  std::vector<FileIdentity> videos_;
};

// The hash of the file at `path` (stat'ed as `now`) when its stamp differs
// from its row's and its content too; `stored` is the row's stamp, or null
// when the row was not read with the others. The same content only has its
// new stamp kept; a file that cannot be read is logged and left as it is
// (nullopt for both). An unchanged file whose row does not know it is noted
// in `identities`.
std::optional<std::string> changed_content(const std::string& path, const Image& row,
                                           const StoredStamp* stored, const FileStamp& now,
                                           FileIdentities& identities);
std::optional<std::string> changed_content(const std::string& path, const Video& row,
                                           const StoredStamp* stored, const FileStamp& now,
                                           FileIdentities& identities);

// Whether a known image is due for optimisation: not optimised yet, and the
// folder wants the file optimised (asked per file; `folder_optimizes` false,
// from a folder record read just now, spares the question).
bool due_for_optimisation(const Folder& folder, const std::string& path, const Image& row,
                          bool folder_optimizes = true);

// The changed-file handlers as every check and the watcher run them: new
// content `hash` (empty: the handler hashes it) or, for an image, only an
// optimisation that is due. A failure is logged ("Failed to process edited
// file") and the row keeps its old stamp so the next check tries again.
void process_change(const Folder& folder, const std::string& path, const Image& row,
                    const std::string& hash, bool optimize);
void process_change(const Folder& folder, const std::string& path, const Video& row,
                    const std::string& hash);

// A known file whose content changed, as MovedFiles takes it: an edit in
// place runs process_change (and makes the thumbnail again) unless the
// content is another row's.
ChangedFile changed_file(const Folder& folder, const std::string& path, const Image& row,
                         std::string hash);
ChangedFile changed_file(const Folder& folder, const std::string& path, const Video& row,
                         std::string hash);

// The periodic check's look at every known file of the folder: one stat per
// row, relative to its directory's handle. Rows whose file cannot be looked
// at are left to the removal of vanished rows. Answers how many files were
// handed on as changed; those go through MovedFiles, so that swapped names
// swap rows.
Result<std::size_t> follow_changed_files(const Folder& folder);

}  // namespace quillory
