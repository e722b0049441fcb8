// process_deleted_video_file: a video file that has vanished (or that the
// deletion command is about to remove).
#include "videos/detail/video_tables.h"
#include "videos/indexing.h"

namespace quillory {

Status process_deleted_video_file(std::string_view path, std::int64_t folder_id) {
  return remove_catalogued_file(video_tables(), path, folder_id);
}

}  // namespace quillory
