// The tables of the video catalogue, as the shared listing, lookup and
// removal code reads them.
#include "videos/detail/video_tables.h"

namespace quillory {
namespace {

// Every row that refers to a video, removed before the video's own row.
constexpr MediaCleanup kCleanups[] = {
    {"DELETE FROM video_embeddings WHERE video_id = ?",
     "Failed to prepare embeddings deletion statement",
     "Failed to delete embeddings for video id: ", "Could not remove video analysis data"},
    {"DELETE FROM indexed_videos WHERE video_id = ?",
     "Failed to prepare embeddings deletion statement",
     "Failed to delete embeddings for video id: ", "Could not remove video analysis data"},
    {"DELETE FROM collection_videos WHERE video_id = ?",
     "Failed to prepare collections associations deletion statement",
     "Failed to delete collections associations for video id: ",
     "Could not remove video from collections"},
    {"DELETE FROM favorite_videos WHERE video_id = ?",
     "Failed to prepare favorites associations deletion statement",
     "Failed to delete favorites associations for video id: ",
     "Could not remove video from favorites"},
    {"DELETE FROM face_videos WHERE video_id = ?",
     "Failed to prepare people associations deletion statement",
     "Failed to delete people associations for video id: ", "Could not remove video from people"},
    {"", "Failed to prepare face embeddings deletion statement",
     "Failed to delete face embeddings for video id: ", "Could not remove video face data", true},
};

// A video has one vector per sampled frame, keyed by the vector's own id:
// the vector table cannot be probed by video id, so whether a video has a
// vector is probed in indexed_videos, kept in step with the frame vectors.
constexpr MediaTables kVideos{
    .noun = "video",
    .plural = "videos",
    .table = "videos",
    .record_columns =
        "videos.id, videos.path, videos.hash, videos.folder_id, "
        "videos.video_created_at, videos.video_modified_at, videos.duration, "
        "videos.face_processed",
    .modified_column = "videos.video_modified_at",
    .indexed_expression =
        "EXISTS (SELECT 1 FROM indexed_videos WHERE indexed_videos.video_id = videos.id)",
    .vector_table = "video_embeddings",
    .vector_owner = "video_id",
    .face_table = "face_videos",
    .face_owner = "video_id",
    .face_boxes = kVideoFaceBoxes,
    .delete_method = "process_deleted_video_file",
    .log_target = "client_lib::videos",
    .cleanups = kCleanups,
    // The indexed count only counts videos that have a vector.
    .count_sql =
        "UPDATE folders SET videos_count = videos_count - 1, "
        "indexed_count = indexed_count - ? WHERE id = ?",
    .indexed_weight_sql = "SELECT EXISTS (SELECT 1 FROM indexed_videos WHERE video_id = ?)",
    .relocate_sql =
        "UPDATE videos SET path = ?1, video_created_at = ?2, video_modified_at = ?3, "
        "updated_at = CURRENT_TIMESTAMP, file_device = ?7, file_inode = ?8, link_target = ?9, "
        "folder_id = ?10, vanished_at = NULL "
        "WHERE id = ?4 AND path = ?5 AND folder_id = ?6",
    .thumbnail_prefix = "video_",
};

}  // namespace

const MediaTables& video_tables() { return kVideos; }

}  // namespace quillory
