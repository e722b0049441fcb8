// The video listings: the shared catalogue builds and runs the statements;
// this file turns their rows into Video records.
#include "videos/listing.h"

#include "media/thumbnail_folder.h"
#include "videos/commands.h"
#include "videos/detail/thumbnail_names.h"
#include "videos/detail/video_tables.h"
#include "videos/indexing.h"
#include "videos/lookups.h"

namespace quillory {
namespace {

// A listing row, strictly typed; a search's distance is not part of a
// Video. thumbnail_path only when the file exists.
DbResult<Video> read_row(const Statement& row, const ThumbnailFolder& thumbnails) {
  // The by_path set ends before a search's distance column, so plain and search rows are read
  // alike.
  auto video = read_video_row(row, VideoColumns::by_path);
  if (!video) return video;
  // The name depends on the row's id alone, so this can only be filled in after the row has been
  // read.
  video->thumbnail_path = thumbnails.existing(video_thumbnail_file_name(video->id));
  return video;
}

// Common end of the three listings. One ThumbnailFolder serves every row, and the row callback
// borrows it, so it has to outlive the list_records call.
Result<std::vector<Video>> run(ListingKind kind, const ListingQuery& query,
                               const ContextMap& context) {
  const ThumbnailFolder thumbnails(video_thumbnails_dir());
  return list_records<Video>(video_tables(), kind, query, context,
                             [&](const Statement& row) { return read_row(row, thumbnails); });
}

// Filled by position: the first three values are all 64-bit integers, so a changed order would
// still compile and page wrongly.
MediaPage page_of(std::int64_t folder_id, std::int64_t offset, std::int64_t limit,
                  const VideoFilters& filters) {
  return {folder_id,
          offset,
          limit,
          {filters.start_timestamp, filters.end_timestamp, filters.people_ids}};
}

}  // namespace

Result<std::vector<Video>> list_videos_simple(std::int64_t folder_id, std::int64_t offset,
                                              std::int64_t limit, const VideoFilters& filters) {
  const MediaPage page = page_of(folder_id, offset, limit, filters);
  return run(ListingKind::plain, plain_listing_query(video_tables(), page),
             listing_context(video_tables(), page));
}

// Picks one of three modes in a fixed order: a non-empty search term wins over video_id, and with
// neither the plain listing answers. An empty term counts as none, so "" together with a video_id
// gives a similarity search.
Result<std::vector<Video>> list_videos(const ListVideosArgs& args,
                                       const SearchVectorLookup& search_vector) {
  const MediaPage page = page_of(args.folder_id, args.offset, args.limit, args.filters);
  const ContextMap context = search_context(video_tables(), page, args.search_term, args.video_id);
  if (args.search_term && !args.search_term->empty()) {
    // The vector is obtained before any listing statement runs; if that fails, its Error is
    // returned as it is and nothing is listed.
    auto vector = search_vector(*args.search_term, "list_videos", context);
    if (!vector) return std::unexpected(vector.error());
    // Has to stay a named local until run returns, since the statement reads these bytes in place.
    const std::vector<std::byte> query = vector_to_blob(*vector);  // bound by view
    return run(ListingKind::search, text_search_query(video_tables(), page, {query}), context);
  }
  if (!args.video_id)
    return list_videos_simple(args.folder_id, args.offset, args.limit, args.filters);
  return run(ListingKind::search, similar_search_query(video_tables(), page, {*args.video_id}),
             context);
}

}  // namespace quillory
