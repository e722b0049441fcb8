// An image whose file moved within its folder keeps its row.
#include "images/detail/image_tables.h"
#include "images/indexing.h"

namespace quillory {

Result<bool> process_moved_image_file(std::int64_t id, const std::string& from,
                                      const std::string& to, std::int64_t folder_id) {
  return relocate_catalogued_file(image_tables(), id, from, to, folder_id);
}

Result<bool> process_moved_image_files(const std::vector<FileMove>& moves, std::int64_t folder_id,
                                       const std::vector<RowAside>& displaced) {
  return relocate_catalogued_files(image_tables(), moves, folder_id, displaced);
}

}  // namespace quillory
