// The delete_video command: the catalogue rows first, then the file.
#include "videos/commands.h"
#include "videos/detail/video_tables.h"
#include "videos/lookups.h"

namespace quillory {

Status delete_video(std::int64_t video_id) {
  return delete_catalogued_media(
      video_tables(), video_id, [](const Statement& row) -> DbResult<CataloguedFile> {
        auto video = read_video_row(row, VideoColumns::by_id);
        if (!video) return std::unexpected(video.error());
        return CataloguedFile{std::move(video->path), video->folder_id, std::move(video->hash)};
      });
}

}  // namespace quillory
