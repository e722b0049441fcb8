// A file that vanished from a folder (or that delete_image removes): its
// rows, associations and vectors go in one transaction; files stay on disk.
#include "images/detail/image_tables.h"
#include "images/indexing.h"

namespace quillory {

Status process_deleted_image_file(const std::string& path, std::int64_t folder_id) {
  // A path that vanished because its photo is being optimised has not lost
  // its picture: the optimiser moves every row on it, whichever folder's, to
  // the WebP before it lets the path go, after which none is left here.
  await_optimisation(path);
  return remove_catalogued_file(image_tables(), path, folder_id);
}

}  // namespace quillory
