// Collections, favourites and the export of a collection or a group.
//
// Collections are hand-made sets of a folder's images and videos; favourites
// are one catalogue-wide set of images and one of videos. Both are plain link
// tables that only the user's commands write. A pair is held at most once:
// adding a member replaces any existing link of the pair inside one
// transaction, so a failed addition never loses a membership that was there.
// Favourite tables may hold repeated rows; every reader treats them as a set
// and a removal deletes every row of the id.
//
// An export writes one directory, `<library>/_collections/<name>` or
// `<library>/_groups/<name>`, holding a byte copy of each member file, or,
// with a watermark design, a re-encoded watermarked copy of each image (same
// format as its extension; videos are always copied). The name becomes exactly
// one safe path component (export_component_name). Members keep their file
// names; of two members with one name, the one with the higher id gets the
// next free "name (2).ext", so no member's file replaces another's. Before anything is
// written, every member row is read and the database closed, so no read lock
// is held during the copy. The previous export of that name is replaced only
// when it is a real directory that contains no library folder: a symbolic
// link there is removed as a link, anything else stops the export untouched.
// The side folder must be a real directory in the library folder, never a
// link, and everything is written through the descriptors of the folders
// checked. Exports of one target run one at a time. After a complete export the
// directory is opened with the desktop's default application, without waiting.
//
// Every function opens and closes its own database connection and may run on
// any thread. materialize_* hand the file work to the blocking pool and wait
// for it; call them from an async task, never from the main thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/types.h"

namespace quillory {

// Collections.
Status create_collection(std::int64_t folder_id, const std::string& name);
// Newest change first; members (newest modification first) only with
// load_images, each with its thumbnail path whether or not the file exists.
Result<std::vector<Collection>> list_collections(std::int64_t folder_id, bool load_images,
                                                 std::int64_t limit, std::int64_t offset);
Status delete_collection(std::int64_t collection_id);
Status add_image_to_collection(std::int64_t collection_id, std::int64_t image_id);
Status add_video_to_collection(std::int64_t collection_id, std::int64_t video_id);
Status delete_image_from_collection(std::int64_t collection_id, std::int64_t image_id);
Status delete_video_from_collection(std::int64_t collection_id, std::int64_t video_id);

// Favourites. folder_id is accepted but does not narrow the listings.
Status add_image_to_favorites(std::int64_t image_id);
Status add_video_to_favorites(std::int64_t video_id);
Status delete_image_from_favorites(std::int64_t image_id);
Status delete_video_from_favorites(std::int64_t video_id);
Result<std::vector<Image>> get_favorite_images(std::int64_t folder_id, std::int64_t offset,
                                               std::int64_t limit);
Result<std::vector<Video>> get_favorite_videos(std::int64_t folder_id, std::int64_t offset,
                                               std::int64_t limit);

// Export.
enum class ExportKind { collection, group };

// The name as one path component: '/' and NUL (which no path can hold)
// become '_'; a result that is empty, "." or ".." becomes "_". Every other
// byte, control characters included, stays: the folder carries the name the
// user gave.
std::string export_component_name(std::string_view name);

Status materialize_collection(std::int64_t collection_id, std::optional<std::int64_t> watermark_id);
Status materialize_group(std::int64_t group_id, std::optional<std::int64_t> watermark_id);

}  // namespace quillory
