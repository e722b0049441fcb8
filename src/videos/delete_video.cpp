// The delete_video command: the catalogue rows first, then the file.
#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "core/db.h"
#include "videos/commands.h"
#include "videos/indexing.h"
#include "videos/lookups.h"

namespace quillory {
namespace {

constexpr std::string_view kMethod = "delete_video";

Result<Video> video_by_id(std::int64_t video_id, const ContextMap& context) {
  auto connection = initialize_database();
  if (!connection) return std::unexpected(connection.error());
  std::optional<Video> video;
  std::string failure = "no row";
  {
    auto statement = Statement::prepare(
        *connection,
        "SELECT id, path, hash, folder_id, video_created_at, video_modified_at, duration, "
        "face_processed FROM videos WHERE id = ?");
    if (!statement)
      return std::unexpected(to_app_error(statement.error().text(), kMethod, context,
                                          "Failed to prepare database statement",
                                          "Could not retrieve video information",
                                          kActionRetryOrRestart));
    auto bound = statement->bind_int64(1, video_id);
    auto row = bound ? statement->step() : DbResult<bool>(std::unexpected(bound.error()));
    if (!row) {
      failure = row.error().text();
    } else if (*row) {
      auto mapped = read_video_row(*statement, VideoColumns::by_id);
      if (mapped) video = std::move(*mapped);
      else failure = mapped.error().text();
    }
  }
  if (!video)
    return std::unexpected(to_app_error(failure, kMethod, context,
                                        "Failed to get video with id " + std::to_string(video_id),
                                        "The video you're trying to delete could not be found",
                                        "Please refresh the video list and try again"));
  if (auto closed = close_database(std::move(*connection)); !closed)
    return std::unexpected(closed.error());
  return std::move(*video);
}

}  // namespace

Status delete_video(std::int64_t video_id) {
  ContextMap context{{"video_id", std::to_string(video_id)}};
  auto video = video_by_id(video_id, context);
  if (!video) return std::unexpected(video.error());
  context["path"] = video->path;
  context["folder_id"] = std::to_string(video->folder_id);
  if (auto removed = process_deleted_video_file(video->path, video->folder_id); !removed)
    return removed;
  // unlink, not a recursive remove: only the video file itself may go.
  if (::unlink(video->path.c_str()) != 0)
    return std::unexpected(to_app_error(std::strerror(errno), kMethod, context,
                                        "Failed to remove file " + video->path,
                                        "Could not delete the video file from disk",
                                        "Please check if the file exists and you have permission "
                                        "to delete it"));
  return {};
}

}  // namespace quillory
