// The statements of the three listing modes, built from fixed pieces chosen
// by the arguments present; every value is a bound parameter.
#include "images/listing.h"

#include <sys/stat.h>

#include "core/db.h"
#include "images/commands.h"
#include "images/thumbnails.h"

namespace quillory {
namespace {

constexpr std::string_view kPeopleSubquery =
    "SELECT image_id FROM face_images WHERE face_id = ? AND is_removed = 0";

constexpr std::string_view kSimpleBase =
    "SELECT id, path, hash, folder_id, is_optimized, id IN (SELECT id FROM image_embeddings), "
    "image_created_at, image_modified_at, face_processed \n"
    "FROM images \n"
    "WHERE folder_id = ?";

// Every row of a search comes from the vector table, so is_indexed is
// constant 1 here: testing membership would scan the whole table per query.
constexpr std::string_view kSearchHead =
    "SELECT images.id, path, hash, folder_id, is_optimized, distance, 1, \n"
    "image_created_at, image_modified_at, face_processed\n"
    "FROM images \n"
    "JOIN (\n"
    "SELECT id, distance FROM image_embeddings \n";
constexpr std::string_view kTextMatch =
    "WHERE vector MATCH ? and k = 200\n"
    ") AS embeddings ON images.id = embeddings.id\n"
    "WHERE folder_id = ? ";
constexpr std::string_view kSimilarMatch =
    "WHERE vector MATCH (\n"
    "SELECT vector FROM image_embeddings WHERE id = ?\n"
    ") and k = 200\n"
    ") AS embeddings ON images.id = embeddings.id\n"
    "WHERE folder_id = ? AND images.id != ? ";

struct ListTexts {
  std::string_view method;
  std::string_view prepare_display;
  std::string_view bind_dev, bind_display, bind_action;
};
constexpr ListTexts kSimpleTexts{"list_images_simple", "Could not set up query to list images",
                                 "Failed to execute database query",
                                 "Could not retrieve images from the database",
                                 "Please try again or select a different folder"};
constexpr ListTexts kSearchTexts{"list_images", "Could not set up image search",
                                 "Failed to execute image search query",
                                 "Could not retrieve images matching your search",
                                 "Please try again with different search terms"};

std::string people_piece(const std::vector<std::int64_t>& ids, std::string_view column) {
  std::string piece = "AND " + std::string(column) + " IN (";
  for (std::size_t i = 0; i < ids.size(); ++i) {
    if (i > 0) piece += " INTERSECT ";
    piece += kPeopleSubquery;
  }
  return piece + ") ";
}

std::string join_ids(const std::optional<std::vector<std::int64_t>>& ids) {
  std::string text;
  if (!ids) return text;
  for (std::size_t i = 0; i < ids->size(); ++i) {
    if (i > 0) text += ",";
    text += std::to_string((*ids)[i]);
  }
  return text;
}

std::string or_minus_one(std::optional<std::int64_t> value) {
  return value ? std::to_string(*value) : "-1";
}

void attach_thumbnail(Image& image) {
  std::string path = get_image_thumbnail_path(image);
  struct stat info{};
  if (::stat(path.c_str(), &info) == 0) image.thumbnail_path = std::move(path);
}

// Column layouts: the plain listing has no distance.
struct Layout {
  int distance;  // -1: none
  int indexed, created, modified, face_processed;
};
constexpr Layout kSimpleLayout{-1, 5, 6, 7, 8};
constexpr Layout kSearchLayout{5, 6, 7, 8, 9};

std::optional<Image> map_row(const Statement& row, const Layout& layout) {
  auto path = row.column_text(1);
  auto hash = row.column_text(2);
  if (!path || !hash) return std::nullopt;
  Image image;
  image.id = row.column_int64(0);
  image.path = std::move(*path);
  image.hash = std::move(*hash);
  image.folder_id = row.column_int64(3);
  image.is_optimized = row.column_int64(4) != 0;
  if (layout.distance >= 0 && !row.column_is_null(layout.distance)) {
    image.distance = static_cast<float>(row.column_double(layout.distance));
  }
  image.is_indexed = row.column_int64(layout.indexed) != 0;
  image.created_at = row.column_int64(layout.created);
  image.modified_at = row.column_int64(layout.modified);
  image.face_processed = row.column_int64(layout.face_processed) != 0;
  attach_thumbnail(image);
  return image;
}

// Opens, runs the statement with its parameters, maps every row, closes.
Result<std::vector<Image>> run_listing(const std::string& sql, const std::vector<SqlValue>& values,
                                       const Layout& layout, const ListTexts& texts,
                                       const ContextMap& context) {
  auto connection = initialize_database();
  if (!connection) return std::unexpected(connection.error());
  auto statement = Statement::prepare(*connection, sql);
  if (!statement) {
    return std::unexpected(to_app_error(statement.error(), texts.method, context,
                                        "Failed to prepare database statement",
                                        texts.prepare_display, kActionRetryOrRestart));
  }
  if (auto bound = bind_values(*statement, values); !bound) {
    return std::unexpected(to_app_error(bound.error(), texts.method, context, texts.bind_dev,
                                        texts.bind_display, texts.bind_action));
  }
  auto row_error = [&](std::string_view failure) {
    return std::unexpected(to_app_error(failure, texts.method, context,
                                        "Failed to process image data from row",
                                        "Some images could not be loaded correctly",
                                        "This might indicate data corruption. Try reindexing the folder."));
  };
  std::vector<Image> images;
  for (;;) {
    auto row = statement->step();
    if (!row) return row_error(row.error().message);
    if (!*row) break;
    auto image = map_row(*statement, layout);
    if (!image) return row_error("a text column holds NULL");
    images.push_back(std::move(*image));
  }
  if (auto closed = close_database(std::move(*connection)); !closed) {
    return std::unexpected(closed.error());
  }
  return images;
}

ContextMap list_context(const ListImagesArgs& args) {
  return {{"folder_id", std::to_string(args.folder_id)},
          {"offset", std::to_string(args.offset)},
          {"limit", std::to_string(args.limit)},
          {"search_term", args.search_term.value_or("none")},
          {"start_timestamp", or_minus_one(args.start_timestamp)},
          {"end_timestamp", or_minus_one(args.end_timestamp)},
          {"image_id", or_minus_one(args.image_id)},
          {"people_ids", join_ids(args.people_ids)}};
}

// The filter pieces and their values, shared by the two search modes.
void append_search_filters(const ListImagesArgs& args, std::string& sql,
                           std::vector<SqlValue>& values) {
  if (args.start_timestamp) {
    sql += "AND image_modified_at >= ?";
    values.emplace_back(*args.start_timestamp);
  }
  if (args.end_timestamp) {
    sql += "AND image_modified_at <= ?";
    values.emplace_back(*args.end_timestamp);
  }
  if (args.people_ids && !args.people_ids->empty()) {
    sql += people_piece(*args.people_ids, "images.id");
    for (const std::int64_t id : *args.people_ids) values.emplace_back(id);
  }
  sql += " ORDER BY distance LIMIT ? OFFSET ?";
  values.emplace_back(args.limit);
  values.emplace_back(args.offset);
}

}  // namespace

Result<std::vector<Image>> list_images_simple(
    std::int64_t folder_id, std::int64_t offset, std::int64_t limit,
    std::optional<std::int64_t> start_timestamp, std::optional<std::int64_t> end_timestamp,
    const std::optional<std::vector<std::int64_t>>& people_ids) {
  const ContextMap context{{"folder_id", std::to_string(folder_id)},
                           {"offset", std::to_string(offset)},
                           {"limit", std::to_string(limit)},
                           {"start_timestamp", or_minus_one(start_timestamp)},
                           {"end_timestamp", or_minus_one(end_timestamp)},
                           {"people_ids", join_ids(people_ids)}};
  std::string sql(kSimpleBase);
  std::vector<SqlValue> values{folder_id};
  if (start_timestamp) {
    sql += " AND image_modified_at >= ? ";
    values.emplace_back(*start_timestamp);
  }
  if (end_timestamp) {
    sql += " AND image_modified_at <= ? ";
    values.emplace_back(*end_timestamp);
  }
  if (people_ids && !people_ids->empty()) {
    sql += people_piece(*people_ids, "id");
    for (const std::int64_t id : *people_ids) values.emplace_back(id);
  }
  sql += " ORDER BY image_modified_at DESC LIMIT ? OFFSET ?";
  values.emplace_back(limit);
  values.emplace_back(offset);
  return run_listing(sql, values, kSimpleLayout, kSimpleTexts, context);
}

Result<std::vector<Image>> list_images(const ListImagesArgs& args,
                                       const SearchVectorLookup& search_vector) {
  const ContextMap context = list_context(args);
  const bool text_search = args.search_term && !args.search_term->empty();
  if (!text_search && !args.image_id) {
    return list_images_simple(args.folder_id, args.offset, args.limit, args.start_timestamp,
                              args.end_timestamp, args.people_ids);
  }
  std::string sql(kSearchHead);
  std::vector<SqlValue> values;
  std::vector<std::byte> query_blob;  // bound by view: lives until the listing ran
  if (text_search) {
    auto vector = search_vector(*args.search_term, "list_images", context);
    if (!vector) return std::unexpected(vector.error());
    sql += kTextMatch;
    query_blob = vector_to_blob(*vector);
    values = {query_blob, args.folder_id};
  } else {
    sql += kSimilarMatch;
    values = {*args.image_id, args.folder_id, *args.image_id};
  }
  append_search_filters(args, sql, values);
  return run_listing(sql, values, kSearchLayout, kSearchTexts, context);
}

}  // namespace quillory
