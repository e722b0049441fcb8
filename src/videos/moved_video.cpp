// A video whose file moved within its folder keeps its row.
#include "videos/detail/video_tables.h"
#include "videos/indexing.h"

namespace quillory {

Result<bool> process_moved_video_file(std::int64_t id, std::string_view from, std::string_view to,
                                      std::int64_t folder_id) {
  return relocate_catalogued_file(video_tables(), id, from, to, folder_id);
}

Result<bool> process_moved_video_files(const std::vector<FileMove>& moves, std::int64_t folder_id,
                                       const std::vector<RowAside>& displaced) {
  return relocate_catalogued_files(video_tables(), moves, folder_id, displaced);
}

}  // namespace quillory
