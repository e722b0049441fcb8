/*
 * Gives the folder code one set of image and video calls and forwards them to the indexing, lookup
 * and thumbnail code. Paired names, overloads or a bool select the kind, so a caller such as
 * MovedFiles runs the same steps for both. No state is kept here between calls. Most results pass
 * through for the caller to judge, but the yes/no checks turn a failure into false, and thumbnails
 * and stamps drop it.
 */
#include "folders/detail/media_ops.h"

#include "embeddings/changed_vectors.h"
#include "images/indexing.h"
#include "images/lookups.h"
#include "images/thumbnails.h"
#include "videos/indexing.h"
#include "videos/lookups.h"

namespace quillory::folder_media {

// A failed check reads as "not an image", so the caller can't tell an error from a plain no.
bool is_image(const std::string& path, std::int64_t folder_id) {
  auto answer = check_image_file(path, folder_id);
  return answer && *answer;
}

bool is_video(const std::string& path, std::int64_t folder_id) {
  auto answer = check_video_file(path, folder_id);
  return answer && *answer;
}

// Two layers to test: the Result for a failed lookup, then the optional for a path without a row.
Result<std::optional<Image>> find_image(const std::string& path, std::int64_t folder_id) {
  return find_image_by_path(path, folder_id);
}

Result<std::optional<Video>> find_video(const std::string& path, std::int64_t folder_id) {
  return find_video_by_path(path, folder_id);
}

bool wants_optimization(const std::string& path, std::int64_t folder_id) {
  auto answer = check_to_optimize(path, folder_id);
  return answer && *answer;
}

// When this fails, MovedFiles::catalogue keeps an empty hash, which matches no changed row and is
// still handed to new_image or new_video.
Result<std::string> file_hash(const std::string& path) { return calculate_file_hash(path); }

Status new_image(const std::string& path, std::int64_t folder_id, bool optimize,
                 std::int64_t max_side_size, const std::string& hash) {
  return process_new_image_file(path, folder_id, hash, optimize, max_side_size);
}

Status changed_image(std::int64_t folder_id, const std::string& hash, const Image& image,
                     bool optimize, std::int64_t max_side_size) {
  return process_changed_image_file(folder_id, hash, image, optimize, max_side_size,
                                    changed_image_vectors());
}

// Goes by path, not id: MovedFiles::made_meanwhile uses this to clear a path before it retries the
// move onto it.
Status deleted_image(const std::string& path, std::int64_t folder_id) {
  return process_deleted_image_file(path, folder_id);
}

// MovedFiles::followed calls this once the row has moved, with an Image filled in only partly (id,
// path, hash, folder, optimized flag); a failure leaves the move standing.
void thumbnail(const Image& image) { (void)make_image_thumbnail(image); }

Result<bool> moved_image(std::int64_t id, const std::string& from, const std::string& to,
                         std::int64_t folder_id) {
  return process_moved_image_file(id, from, to, folder_id);
}

// One call handles one kind, true for images: two moved images and one moved video take two calls,
// each succeeding or failing apart from the other.
Result<bool> moved_rows(bool image, const std::vector<FileMove>& moves, std::int64_t folder_id,
                        const std::vector<RowAside>& displaced) {
  return image ? process_moved_image_files(moves, folder_id, displaced)
               : process_moved_video_files(moves, folder_id, displaced);
}

const MediaTables& tables(bool image) { return image ? image_tables() : video_tables(); }

Status new_video(const std::string& path, std::int64_t folder_id, const std::string& hash) {
  return process_new_video_file(path, folder_id, hash);
}

Status changed_video(std::int64_t folder_id, const std::string& hash, const Video& video) {
  return process_changed_video_file(folder_id, hash, video, changed_video_vectors());
}

Status deleted_video(const std::string& path, std::int64_t folder_id) {
  return process_deleted_video_file(path, folder_id);
}

void thumbnail(const Video& video) { (void)make_video_thumbnail(video); }

Result<bool> moved_video(std::int64_t id, const std::string& from, const std::string& to,
                         std::int64_t folder_id) {
  return process_moved_video_file(id, from, to, folder_id);
}

Result<std::unordered_map<std::int64_t, StoredStamp>> image_stamps(std::int64_t folder_id) {
  return image_file_stamps(folder_id);
}

Result<std::unordered_map<std::int64_t, StoredStamp>> video_stamps(std::int64_t folder_id) {
  return video_file_stamps(folder_id);
}

// The link target is looked up from the row's path during this call, so the path must already be
// the current one.
void keep_stamp(const Image& image, const FileStamp& stamp) {
  (void)store_image_file_stamp(image.id, stamp, link_target_of(image.path));
}

void keep_stamp(const Video& video, const FileStamp& stamp) {
  (void)store_video_file_stamp(video.id, stamp, link_target_of(video.path));
}

Status store_identities(bool image, const std::vector<FileIdentity>& rows) {
  return image ? store_image_file_identities(rows) : store_video_file_identities(rows);
}

Result<std::vector<KnownFile>> known_images(std::int64_t folder_id) {
  return known_image_files(folder_id);
}

Result<std::vector<KnownFile>> known_videos(std::int64_t folder_id) {
  return known_video_files(folder_id);
}

}  // namespace quillory::folder_media
