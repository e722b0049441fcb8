// Favourites: one catalogue-wide set of images and one of videos.
//
// The tables may hold an id more than once (an addition never checks); the
// listings read them as sets and a removal deletes every row of the id. The
// error method names are shared per action: both additions report as
// add_image_to_favorites, both removals as delete_from_favorites, both
// listings as get_favorites.
#include <string>

#include "collections/collections.h"
#include "collections/detail/member_rows.h"
#include "core/db.h"
#include "images/thumbnails.h"
#include "media/member_page.h"
#include "videos/indexing.h"

namespace quillory {
namespace {

using collections_detail::QueryTexts;

constexpr std::string_view A = kActionRetryOrRestart;
constexpr std::string_view kMaybeMoved =
    "The image may have been moved or deleted. Try refreshing the view";

// What differs between the four edits; edit_favorite does the rest. The views do not own their
// text, so whatever they point to must outlive the call. The instances below are built from string
// literals, which last for the whole run.
struct FavoriteEdit {
  std::string_view method;
  std::string_view id_key;
  std::string_view sql;
  ErrorTexts prepare;
  // The execute failure's technical text is the two pieces around the id.
  std::string_view execute_before_id;
  std::string_view execute_after_id;
  std::string_view execute_display;
};

// Runs one edit: `id` is bound to the single placeholder of `edit.sql` and also goes into the
// error context under `id_key`. A new edit must keep to one placeholder, since exactly one value
// is passed.
Status edit_favorite(const FavoriteEdit& edit, std::int64_t id) {
  const ContextMap context{{std::string(edit.id_key), std::to_string(id)}};
  // Built up front, whether or not the statement fails. Removing image 7 gives "Failed to remove
  // image 7 from favorites", so the outer pieces must bring their own spaces.
  const std::string technical =
      std::string(edit.execute_before_id) + std::to_string(id) + std::string(edit.execute_after_id);
  return with_connection([&](const Connection& connection) -> Status {
    // Two text sets go along: `prepare` for a statement that does not compile and the one with the
    // id for a statement that fails while running.
    return collections_detail::run_statement(
        connection, edit.sql, {id}, edit.method, context,
        {edit.prepare, {technical, edit.execute_display, kMaybeMoved}});
  });
}

// Values for error reports only. The folder id does not narrow a listing: the page is planned from
// the member listing, the offset and the limit, so favourites of every folder can appear.
ContextMap listing_context(std::int64_t folder_id, std::int64_t offset, std::int64_t limit) {
  return {{"folder_id", std::to_string(folder_id)},
          {"offset", std::to_string(offset)},
          {"limit", std::to_string(limit)}};
}

// The favourites in date order, newest first; equal dates in id order.
constexpr MemberListing kFavoriteImages = image_members("favorite_images", "image_id");
// Table and id column must be the ones the video edits below write, or additions would not show up
// in the listing.
constexpr MemberListing kFavoriteVideos = video_members("favorite_videos", "video_id");

constexpr std::string_view kCorrupt =
    "This might indicate data corruption. Try reindexing the folder.";

}  // namespace

Status add_image_to_favorites(std::int64_t image_id) {
  // Static, so the record is built on the first call and shared by later ones; only the id changes
  // from call to call.
  static const FavoriteEdit edit{
      "add_image_to_favorites",
      "image_id",
      "INSERT INTO favorite_images (image_id) VALUES (?)",
      {"Failed to prepare favorite addition query", "Unable to add image to favorites", A},
      "Failed to add image ",
      " to favorites",
      "Could not add image to favorites"};
  return edit_favorite(edit, image_id);
}

Status add_video_to_favorites(std::int64_t video_id) {
  // Same shape as the image edit, but the id is reported under video_id. That key tells the two
  // additions apart in a report, as their method name does not.
  static const FavoriteEdit edit{
      "add_image_to_favorites",
      "video_id",
      "INSERT INTO favorite_videos (video_id) VALUES (?)",
      {"Failed to prepare favorite addition query", "Unable to add video to favorites", A},
      "Failed to add video ",
      " to favorites",
      "Could not add video to favorites"};
  return edit_favorite(edit, video_id);
}

// Removing an id that has no row is not an SQL error: the DELETE simply matches nothing.
Status delete_image_from_favorites(std::int64_t image_id) {
  static const FavoriteEdit edit{
      "delete_from_favorites",
      "image_id",
      "DELETE FROM favorite_images WHERE image_id = ?",
      {"Failed to prepare favorite removal query", "Unable to remove image from favorites", A},
      "Failed to remove image ",
      " from favorites",
      "Could not remove image from favorites"};
  return edit_favorite(edit, image_id);
}

Status delete_video_from_favorites(std::int64_t video_id) {
  // The WHERE clause has no row limit, so an id added three times is gone after one call.
  static const FavoriteEdit edit{
      "delete_from_favorites",
      "video_id",
      "DELETE FROM favorite_videos WHERE video_id = ?",
      {"Failed to prepare favorite removal query", "Unable to remove video from favorites", A},
      "Failed to remove video ",
      " from favorites",
      "Could not remove video from favorites"};
  return edit_favorite(edit, video_id);
}

Result<std::vector<Image>> get_favorite_images(std::int64_t folder_id, std::int64_t offset,
                                               std::int64_t limit) {
  const ContextMap context = listing_context(folder_id, offset, limit);
  // One text serves the last two entries of QueryTexts, so both of those failures read the same to
  // the user.
  const ErrorTexts row{"Failed to process image data from row",
                       "Some favorite images could not be loaded correctly", kCorrupt};
  const QueryTexts texts{
      {"Failed to prepare image query", "Unable to retrieve image information", A},
      {"Failed to execute favorites query", "Could not retrieve favorite images", A},
      row,
      row};
  return with_connection([&](const Connection& connection) -> Result<std::vector<Image>> {
    // Planned on the connection that then runs it. The SQL and its values come as a pair and must
    // be passed on together, because the placeholders in one match the order of the other.
    const MemberPageQuery page = plan_member_page(connection, kFavoriteImages, {}, offset, limit);
    auto images = collections_detail::read_all<Image>(connection, page.sql, page.values,
                                                      collections_detail::read_image_row,
                                                      "get_favorites", context, texts);
    // The row reader does not set the thumbnail path, so it is filled in here once the whole page
    // has been read. A failed read skips this and returns its error unchanged.
    if (images) {
      for (Image& image : *images) image.thumbnail_path = get_image_thumbnail_path(image);
    }
    return images;
  });
}

Result<std::vector<Video>> get_favorite_videos(std::int64_t folder_id, std::int64_t offset,
                                               std::int64_t limit) {
  const ContextMap context = listing_context(folder_id, offset, limit);
  const ErrorTexts row{"Failed to process video data from row",
                       "Some favorite videos could not be loaded correctly", kCorrupt};
  const QueryTexts texts{
      {"Failed to prepare video query", "Unable to retrieve video information", A},
      {"Failed to execute favorites query", "Could not retrieve favorite videos", A},
      row,
      row};
  return with_connection([&](const Connection& connection) -> Result<std::vector<Video>> {
    // The planned columns must arrive in the order read_video_row expects, which differs from the
    // image order after folder_id.
    const MemberPageQuery page = plan_member_page(connection, kFavoriteVideos, {}, offset, limit);
    auto videos = collections_detail::read_all<Video>(connection, page.sql, page.values,
                                                      collections_detail::read_video_row,
                                                      "get_favorites", context, texts);
    // As for images: the path is added to each video after a successful read.
    if (videos) {
      for (Video& video : *videos) video.thumbnail_path = get_video_thumbnail_path(video);
    }
    return videos;
  });
}

}  // namespace quillory
