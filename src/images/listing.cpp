// The image listings: the shared catalogue builds and runs the statements;
// this file turns their rows into Image records.
#include "images/listing.h"

#include <sqlite3.h>

#include "images/commands.h"
#include "images/detail/image_tables.h"
#include "images/lookups.h"
#include "images/thumbnails.h"
#include "media/thumbnail_folder.h"

namespace quillory {
namespace {

// A listing row: path and hash must be text; a search row carries its
// distance; thumbnail_path only when the file exists.
DbResult<Image> read_row(const Statement& row, const ThumbnailFolder& thumbnails) {
  // image_from_row reads NULL as an empty string, so without this check a broken row would be
  // listed as an image with no path or hash.
  if (row.column_is_null(1) || row.column_is_null(2)) {
    return std::unexpected(DbFailure{SQLITE_MISMATCH, "a text column holds NULL"});
  }
  Image image = image_from_row(row);
  image.is_indexed = row.column_int64(kIndexedColumn) != 0;
  // Rows of both listing kinds come through here, and SQLite leaves reading a column past the last
  // one undefined. The column count is therefore tested before the NULL test; a row without the
  // column keeps the record's default distance.
  if (sqlite3_column_count(row.get()) > kDistanceColumn && !row.column_is_null(kDistanceColumn)) {
    image.distance = static_cast<float>(row.column_double(kDistanceColumn));
  }
  image.thumbnail_path = thumbnails.existing(image_thumbnail_file_name(image.id));
  return image;
}

Result<std::vector<Image>> run(ListingKind kind, const ListingQuery& query,
                               const ContextMap& context) {
  // One folder object serves every row of the listing. The callback holds it by reference, so it
  // has to outlive the list_records call.
  const ThumbnailFolder thumbnails(image_thumbnails_dir());
  return list_records<Image>(image_tables(), kind, query, context,
                             [&](const Statement& row) { return read_row(row, thumbnails); });
}

}  // namespace

Result<std::vector<Image>> list_images_simple(
    std::int64_t folder_id, std::int64_t offset, std::int64_t limit,
    std::optional<std::int64_t> start_timestamp, std::optional<std::int64_t> end_timestamp,
    const std::optional<std::vector<std::int64_t>>& people_ids) {
  const MediaPage page{folder_id, offset, limit, {start_timestamp, end_timestamp, people_ids}};
  return run(ListingKind::plain, plain_listing_query(image_tables(), page),
             listing_context(image_tables(), page));
}

Result<std::vector<Image>> list_images(const ListImagesArgs& args,
                                       const SearchVectorLookup& search_vector) {
  // An empty term counts as no term: "" with image id 7 gives a similar-image search, "" without
  // an id the plain listing, and "cat" with id 7 a text search in which the id only reaches the
  // error context.
  const bool text_search = args.search_term && !args.search_term->empty();
  if (!text_search && !args.image_id) {
    return list_images_simple(args.folder_id, args.offset, args.limit, args.start_timestamp,
                              args.end_timestamp, args.people_ids);
  }
  const MediaPage page{args.folder_id,
                       args.offset,
                       args.limit,
                       {args.start_timestamp, args.end_timestamp, args.people_ids}};
  const ContextMap context = search_context(image_tables(), page, args.search_term, args.image_id);
  // The plain case has returned above, so without a text term image_id is known to hold a value
  // and can be dereferenced.
  if (!text_search) {
    return run(ListingKind::search, similar_search_query(image_tables(), page, {*args.image_id}),
               context);
  }
  // The vector is obtained before any listing statement runs; a failed lookup ends the call with
  // the lookup's own error.
  auto vector = search_vector(*args.search_term, "list_images", context);
  if (!vector) return std::unexpected(vector.error());
  const std::vector<std::byte> query = vector_to_blob(*vector);  // bound by view
  return run(ListingKind::search, text_search_query(image_tables(), page, {query}), context);
}

}  // namespace quillory
