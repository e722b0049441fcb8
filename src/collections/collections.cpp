// Collections: the table of named sets and its two link tables.
//
// Adding a member deletes and re-inserts the pair inside one write
// transaction (so the pair is held once and a failed insert leaves the old
// link in place), then touches the collection's updated_at on its own: the
// texts of that last step tell the user the member is in.
#include <string>

#include "collections/collections.h"
#include "collections/detail/member_rows.h"
#include "core/db.h"
#include "images/thumbnails.h"
#include "videos/indexing.h"

namespace quillory {
namespace {

using collections_detail::QueryTexts;
using collections_detail::run_statement;
using collections_detail::StepTexts;

// Short name for the advice that is the third text of every error row below, except those of the
// timestamp step. That step uses kRefresh, as the membership change has already gone through by
// then.
constexpr std::string_view A = kActionRetryOrRestart;
constexpr std::string_view kRefresh = "Please try refreshing the collection view";
// Moves the collection to the front of its folder's list, since list_collections sorts by
// updated_at, newest first. Pages taken by offset can therefore shift between two calls when a
// member is added or removed in between.
constexpr std::string_view kTouchSql =
    "UPDATE collections SET updated_at = CURRENT_TIMESTAMP WHERE id = ?";

// Reads by position, so columns 0 to 2 must stay id, name and folder_id in the SELECT of
// list_collections; updated_at and created_at follow there but are not read. One missing value
// gives up the whole row with nullopt instead of a half-filled Collection. The two member lists
// start empty and are filled by load_members, if at all.
std::optional<Collection> read_collection_row(const Statement& row) {
  auto id = collections_detail::column_integer(row, 0);
  auto name = collections_detail::column_string(row, 1);
  auto folder_id = collections_detail::column_integer(row, 2);
  if (!id || !name || !folder_id) return std::nullopt;
  return Collection{*id, std::move(*name), *folder_id, {}, {}};
}

// The member images and videos of one collection, newest modification first;
// a member whose file went waits out of sight, its membership kept.
Status load_members(const Connection& connection, Collection& collection, ContextMap context) {
  constexpr std::string_view kMethod = "list_collections";
  // The map came in by value, so the entries added here and below belong to this collection alone
  // and do not leak into the context of the next one in the caller's loop.
  context["collection_id"] = std::to_string(collection.id);
  // read_image_row gets its rows in this column order; change the two together.
  const std::string image_sql =
      "SELECT i.id, i.path, i.hash, i.folder_id, i.is_optimized, i.image_created_at, "
      "i.image_modified_at, i.face_processed FROM images i JOIN collection_images ci ON i.id = "
      "ci.image_id WHERE ci.collection_id = ? AND i.vanished_at IS NULL "
      "ORDER BY i.image_modified_at DESC";
  const QueryTexts image_texts{
      {"Failed to prepare collection images query", "Unable to retrieve images for collection", A},
      {"Failed to execute collection images query", "Unable to retrieve images for collection", A},
      {"Failed to execute collection images query", "Unable to retrieve images for collection", A},
      {"Failed to read image data", "Unable to process image information", A}};
  auto images = collections_detail::read_all<Image>(connection, image_sql, {collection.id},
                                                    collections_detail::read_image_row, kMethod,
                                                    context, image_texts);
  // Nothing has been stored in the collection yet, so a failed read leaves its image list empty
  // and the videos unqueried.
  if (!images) return std::unexpected(images.error());
  // The path is no column of the query; it is worked out from each finished row, in place, before
  // the list is moved into the collection.
  for (Image& image : *images) image.thumbnail_path = get_image_thumbnail_path(image);
  collection.images = std::move(*images);
  // Counted from collection.images because *images has been moved from. Only the video step still
  // receives this entry: after 12 loaded images its context holds image_count "12", which sets a
  // failure there apart from one in the image step.
  context["image_count"] = std::to_string(collection.images.size());

  const std::string video_sql =
      "SELECT v.id, v.path, v.hash, v.folder_id, v.video_created_at, v.video_modified_at, "
      "v.duration, v.face_processed FROM videos v JOIN collection_videos cv ON v.id = "
      "cv.video_id WHERE cv.collection_id = ? AND v.vanished_at IS NULL "
      "ORDER BY v.video_modified_at DESC";
  const QueryTexts video_texts{
      {"Failed to prepare collection videos query", "Unable to retrieve videos for collection", A},
      {"Failed to execute collection videos query", "Unable to retrieve videos for collection", A},
      {"Failed to execute collection videos query", "Unable to retrieve videos for collection", A},
      {"Failed to read video data", "Unable to process video information", A}};
  auto videos = collections_detail::read_all<Video>(connection, video_sql, {collection.id},
                                                    collections_detail::read_video_row, kMethod,
                                                    context, video_texts);
  // The images are already in place at this point, but the error makes list_collections drop its
  // whole list, so no half-loaded collection gets out.
  if (!videos) return std::unexpected(videos.error());
  for (Video& video : *videos) video.thumbnail_path = get_video_thumbnail_path(video);
  collection.videos = std::move(*videos);
  return {};
}

// What differs between adding an image and adding a video.
struct MemberKind {
  // The string_view fields own no text, so each must point at something that lives as long as the
  // static MemberKind objects: a string literal or a constant of this file.
  std::string_view method;
  std::string_view member_key;  // context key of the member id
  // Both statements must take the collection id first and the member id second, because add_member
  // binds them in that order.
  std::string_view delete_sql;
  std::string_view insert_sql;
  StepTexts cleanup;
  StepTexts insert;
  StepTexts touch;
};

// Works in two stages on one connection: replace the link and commit, then touch the timestamp. An
// error from the second stage comes back although the member is in. Repeating the call is
// harmless, since the old link is deleted before the new one is written.
Status add_member(const MemberKind& kind, std::int64_t collection_id, std::int64_t member_id) {
  const ContextMap context{{"collection_id", std::to_string(collection_id)},
                           {std::string(kind.member_key), std::to_string(member_id)}};
  // Start and commit failures borrow the display text of the insert, so the user reads, for
  // example, "Unable to add image to collection" whichever part of the transaction failed.
  const TransactionTexts transaction{
      kind.method,
      {"Failed to start database transaction", kind.insert.run.display, A},
      {"Failed to commit database transaction", kind.insert.run.display, A}};
  return with_connection([&](const Connection& connection) -> Status {
    // in_write_transaction works on the connection already open here, which is still needed for
    // the timestamp after the commit.
    auto replaced =
        in_write_transaction(connection, transaction, context, [&](const Connection& c) -> Status {
          // For a new pair the DELETE matches no row; for a known one it clears the old link,
          // repeated rows included, so the INSERT leaves exactly one. Returning a failed cleanup
          // at once keeps the INSERT from adding a second link.
          auto removed = run_statement(c, kind.delete_sql, {collection_id, member_id}, kind.method,
                                       context, kind.cleanup);
          if (!removed) return removed;
          return run_statement(c, kind.insert_sql, {collection_id, member_id}, kind.method, context,
                               kind.insert);
        });
    if (!replaced) return replaced;
    // Runs after the commit, so a failure here cannot take the new link back.
    return run_statement(connection, kTouchSql, {collection_id}, kind.method, context, kind.touch);
  });
}

// Removing a member: the DELETE, then the timestamp. The connection is let
// go without a close report: the removal has already happened.
Status remove_member(std::string_view method, std::string_view member_key,
                     std::string_view delete_sql, const StepTexts& remove, const StepTexts& touch,
                     std::int64_t collection_id, std::int64_t member_id) {
  const ContextMap context{{"collection_id", std::to_string(collection_id)},
                           {std::string(member_key), std::to_string(member_id)}};
  // An error from opening the database is passed on as it came, without the context built above.
  auto connection = initialize_database();
  if (!connection) return std::unexpected(connection.error());
  // The two statements share no transaction, so the DELETE stands even if the timestamp fails. The
  // number of rows removed is not looked at here.
  auto removed =
      run_statement(*connection, delete_sql, {collection_id, member_id}, method, context, remove);
  if (!removed) return removed;
  return run_statement(*connection, kTouchSql, {collection_id}, method, context, touch);
}

// Used in both directions, as the cleanup before an insert and as the removal itself. Bound to {7,
// 42}, it unlinks image 42 from collection 7 and leaves that image's links to other collections
// alone.
constexpr std::string_view kDeleteImageLink =
    "DELETE FROM collection_images WHERE collection_id = ? AND image_id = ?";
constexpr std::string_view kDeleteVideoLink =
    "DELETE FROM collection_videos WHERE collection_id = ? AND video_id = ?";

}  // namespace

// Success carries no id: a caller that needs the new collection has to find it through
// list_collections, where its fresh updated_at sorts it among the newest.
Status create_collection(std::int64_t folder_id, const std::string& name) {
  const ContextMap context{{"folder_id", std::to_string(folder_id)}, {"name", name}};
  return with_connection([&](const Connection& connection) {
    // The values follow the column list, name before folder_id, which is the reverse of the
    // parameter order.
    return run_statement(
        connection,
        "INSERT INTO collections (name, folder_id, updated_at) VALUES (?, ?, CURRENT_TIMESTAMP)",
        {name, folder_id}, "create_collection", context,
        {{"Failed to prepare collection creation query", "Unable to create collection", A},
         {"Failed to create collection", "Unable to create collection", A}});
  });
}

// With limit 20 and offset 40, the 40 most recently changed collections are skipped and up to 20
// more are returned. Loading members costs two further queries for each collection, so a full page
// of 20 takes 1 + 2 * 20 = 41.
Result<std::vector<Collection>> list_collections(std::int64_t folder_id, bool load_images,
                                                 std::int64_t limit, std::int64_t offset) {
  const ContextMap context{{"folder_id", std::to_string(folder_id)},
                           {"load_images", load_images ? "true" : "false"},
                           {"limit", std::to_string(limit)},
                           {"offset", std::to_string(offset)}};
  const QueryTexts texts{
      {"Failed to prepare collections query", "Unable to retrieve your collections", A},
      {"Failed to execute collections query", "Unable to retrieve your collections", A},
      {"Failed to execute collections query", "Unable to retrieve your collections", A},
      {"Failed to read collection data", "Unable to process collection information", A}};
  return with_connection([&](const Connection& connection) -> Result<std::vector<Collection>> {
    auto collections = collections_detail::read_all<Collection>(
        connection,
        "SELECT id, name, folder_id, updated_at, created_at FROM collections WHERE folder_id = ? "
        "ORDER BY updated_at DESC LIMIT ? OFFSET ?",
        {folder_id, limit, offset}, read_collection_row, "list_collections", context, texts);
    // A failed read leaves here too, with its error unchanged. Without load_images the member
    // lists stay empty, which does not mean that the collections have no members.
    if (!collections || !load_images) return collections;
    for (Collection& collection : *collections) {
      // One collection that cannot be loaded fails the whole call; those loaded before it are
      // dropped as well.
      if (auto loaded = load_members(connection, collection, context); !loaded) {
        return std::unexpected(loaded.error());
      }
    }
    return collections;
  });
}

// Deletes only links and the collection's own row; the linked images and videos stay in their
// tables.
Status delete_collection(std::int64_t collection_id) {
  constexpr std::string_view kMethod = "delete_collection";
  constexpr std::string_view kDisplay = "Unable to delete collection";
  const ContextMap context{{"collection_id", std::to_string(collection_id)}};
  const TransactionTexts transaction{kMethod,
                                     {"Failed to start database transaction", kDisplay, A},
                                     {"Failed to commit database transaction", kDisplay, A}};
  // One transaction: a collection is either gone with all its links or kept
  // whole.
  return write_in_transaction(transaction, context, [&](const Connection& connection) -> Status {
    // The links go before the row they refer to. Each error is returned from the callback at once,
    // so no later DELETE runs and the transaction learns of the failure.
    auto images =
        run_statement(connection, "DELETE FROM collection_images WHERE collection_id = ?",
                      {collection_id}, kMethod, context,
                      {{"Failed to prepare collection images deletion query", kDisplay, A},
                       {"Failed to delete collection images", kDisplay, A}});
    if (!images) return images;
    auto videos = run_statement(connection, "DELETE FROM collection_videos WHERE collection_id = ?",
                                {collection_id}, kMethod, context,
                                {{"Failed to delete collection videos", kDisplay, A},
                                 {"Failed to delete collection videos", kDisplay, A}});
    if (!videos) return videos;
    return run_statement(connection, "DELETE FROM collections WHERE id = ?", {collection_id},
                         kMethod, context,
                         {{"Failed to prepare collection deletion query", kDisplay, A},
                          {"Failed to delete collection", kDisplay, A}});
  });
}

Status add_image_to_collection(std::int64_t collection_id, std::int64_t image_id) {
  constexpr std::string_view kAdd = "Unable to add image to collection";
  constexpr std::string_view kTouched =
      "Image was added but collection timestamp couldn't be updated";
  // Built once, at the first call, and only read afterwards; C++ lets concurrent first calls wait
  // for that one initialisation. As the old row is deleted first, adding an image again also
  // leaves its link with added_manually set to 1, whatever it held before.
  static const MemberKind kind{
      "add_image_to_collection",
      "image_id",
      kDeleteImageLink,
      "INSERT INTO collection_images (collection_id, image_id, added_manually) VALUES (?, ?, 1)",
      {{"Failed to prepare image cleanup query", kAdd, A},
       {"Failed to clean up existing image entries", kAdd, A}},
      {{"Failed to prepare add image query", kAdd, A},
       {"Failed to add image to collection", kAdd, A}},
      {{"Failed to prepare collection update query", kTouched, kRefresh},
       {"Failed to update collection timestamp", kTouched, kRefresh}}};
  return add_member(kind, collection_id, image_id);
}

Status add_video_to_collection(std::int64_t collection_id, std::int64_t video_id) {
  constexpr std::string_view kAdd = "Unable to add video to collection";
  constexpr std::string_view kTouched =
      "Video was added but collection timestamp couldn't be updated";
  // Differs from the image kind in more than its names: the video link is inserted without an
  // added_manually value.
  static const MemberKind kind{
      "add_video_to_collection",
      "video_id",
      kDeleteVideoLink,
      "INSERT INTO collection_videos (collection_id, video_id) VALUES (?, ?)",
      {{"Failed to prepare video cleanup query", kAdd, A},
       {"Failed to clean up existing video entries", kAdd, A}},
      {{"Failed to prepare add video query", kAdd, A},
       {"Failed to add video to collection", kAdd, A}},
      {{"Failed to prepare collection update query", kTouched, kRefresh},
       {"Failed to update collection timestamp", kTouched, kRefresh}}};
  return add_member(kind, collection_id, video_id);
}

Status delete_image_from_collection(std::int64_t collection_id, std::int64_t image_id) {
  constexpr std::string_view kRemove = "Unable to remove image from collection";
  constexpr std::string_view kTouched =
      "Image was removed but collection timestamp couldn't be updated";
  // The two text groups have the same type, so swapping them would still compile but would report
  // a failed removal as done. The removal texts come first, then those of the timestamp.
  return remove_member("delete_image_from_collection", "image_id", kDeleteImageLink,
                       {{"Failed to prepare remove image query", kRemove, A},
                        {"Failed to remove image from collection", kRemove, A}},
                       {{"Failed to prepare collection update query", kTouched, kRefresh},
                        {"Failed to update collection timestamp", kTouched, kRefresh}},
                       collection_id, image_id);
}

Status delete_video_from_collection(std::int64_t collection_id, std::int64_t video_id) {
  constexpr std::string_view kRemove = "Unable to remove video from collection";
  constexpr std::string_view kTouched =
      "Video was removed but collection timestamp couldn't be updated";
  // Key, statement and texts must all be the video ones: image and video ids are both plain
  // integers, so a mixed-up statement would compile and unlink an image with the same number.
  return remove_member("delete_video_from_collection", "video_id", kDeleteVideoLink,
                       {{"Failed to prepare remove video query", kRemove, A},
                        {"Failed to remove video from collection", kRemove, A}},
                       {{"Failed to prepare collection update query", kTouched, kRefresh},
                        {"Failed to update collection timestamp", kTouched, kRefresh}},
                       collection_id, video_id);
}

}  // namespace quillory
