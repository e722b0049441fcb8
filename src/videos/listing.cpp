// The three listing statements and the reading of their rows.
//
// Statements are assembled from fixed fragments chosen by the arguments that
// are present; every value is a positional parameter.
#include <sqlite3.h>
#include <sys/stat.h>

#include "core/db.h"
#include "videos/commands.h"
#include "videos/indexing.h"
#include "videos/listing.h"
#include "videos/lookups.h"

namespace quillory {
namespace {

constexpr std::string_view kRowMessage = "Failed to process video data from row";
constexpr std::string_view kRowDisplay = "Some videos could not be loaded correctly";
constexpr std::string_view kRowAction =
    "This might indicate data corruption. Try reindexing the folder.";

struct Query {
  std::string sql;
  std::vector<SqlValue> values;
};

// The texts of one operation's prepare and bind failures.
struct ListingTexts {
  std::string_view method;
  std::string_view prepare_display;
  std::string_view bind_message;
  std::string_view bind_display;
  std::string_view bind_action;
};

void append_people(Query& q, const std::optional<std::vector<std::int64_t>>& people) {
  if (!people || people->empty()) return;
  q.sql += "AND videos.id IN (";
  for (std::size_t i = 0; i < people->size(); ++i) {
    if (i > 0) q.sql += " INTERSECT ";
    q.sql += "SELECT video_id FROM face_videos WHERE face_id = ? AND is_removed = 0";
    q.values.emplace_back((*people)[i]);
  }
  q.sql += ") ";
}

std::string join_ids(const std::optional<std::vector<std::int64_t>>& ids) {
  std::string out;
  if (!ids) return out;
  for (std::size_t i = 0; i < ids->size(); ++i) {
    if (i > 0) out += ",";
    out += std::to_string((*ids)[i]);
  }
  return out;
}

std::string or_minus_one(const std::optional<std::int64_t>& v) {
  return std::to_string(v.value_or(-1));
}

bool file_exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

// Prepares, binds and steps the statement on `connection`.
Result<std::vector<Video>> run_listing(const Connection& connection, const Query& query,
                                       const ListingTexts& texts, const ContextMap& context,
                                       std::optional<int> skip_column) {
  auto statement = Statement::prepare(connection, query.sql);
  if (!statement)
    return std::unexpected(to_app_error(statement.error().text(), texts.method, context,
                                        "Failed to prepare database statement",
                                        texts.prepare_display, kActionRetryOrRestart));
  auto bind_failure = [&](std::string_view failure) {
    return std::unexpected(to_app_error(failure, texts.method, context, texts.bind_message,
                                        texts.bind_display, texts.bind_action));
  };
  if (sqlite3_bind_parameter_count(statement->get()) != static_cast<int>(query.values.size()))
    return bind_failure("parameter count does not match the statement");
  if (auto bound = bind_values(*statement, query.values); !bound)
    return bind_failure(bound.error().text());
  auto row_failure = [&](const DbFailure& failure) {
    return std::unexpected(to_app_error(failure.text(), texts.method, context, kRowMessage,
                                        kRowDisplay, kRowAction));
  };
  std::vector<Video> videos;
  while (true) {
    auto row = statement->step();
    if (!row) return row_failure(row.error());
    if (!*row) return videos;
    auto video = read_video_row(*statement, VideoColumns::listing, skip_column);
    if (!video) return row_failure(video.error());
    const std::string thumbnail = get_video_thumbnail_path(*video);
    if (file_exists(thumbnail)) video->thumbnail_path = thumbnail;
    videos.push_back(std::move(*video));
  }
}

Result<std::vector<Video>> read_rows(const Query& query, const ListingTexts& texts,
                                     const ContextMap& context, std::optional<int> skip_column) {
  auto connection = initialize_database();
  if (!connection) return std::unexpected(connection.error());
  auto videos = run_listing(*connection, query, texts, context, skip_column);
  if (!videos) return videos;
  if (auto closed = close_database(std::move(*connection)); !closed)
    return std::unexpected(closed.error());
  return videos;
}

constexpr ListingTexts kSimpleTexts{"list_videos_simple", "Could not set up query to list videos",
                                    "Failed to execute database query",
                                    "Could not retrieve videos from the database",
                                    "Please try again or select a different folder"};
constexpr ListingTexts kSearchTexts{"list_videos", "Could not set up video search",
                                    "Failed to execute video search query",
                                    "Could not retrieve videos matching your search",
                                    "Please try again with different search terms"};

// The date, people, order and page fragments that both searches share.
void finish_search(Query& q, const ListVideosArgs& args) {
  if (args.filters.start_timestamp) {
    q.sql += "AND video_modified_at >= ? ";
    q.values.emplace_back(*args.filters.start_timestamp);
  }
  if (args.filters.end_timestamp) {
    q.sql += "AND video_modified_at <= ? ";
    q.values.emplace_back(*args.filters.end_timestamp);
  }
  append_people(q, args.filters.people_ids);
  q.sql += " ORDER BY distance LIMIT ? OFFSET ?";
  q.values.emplace_back(args.limit);
  q.values.emplace_back(args.offset);
}

ContextMap list_context(const ListVideosArgs& args) {
  return {{"folder_id", std::to_string(args.folder_id)},
          {"offset", std::to_string(args.offset)},
          {"limit", std::to_string(args.limit)},
          {"search_term", args.search_term.value_or("none")},
          {"start_timestamp", or_minus_one(args.filters.start_timestamp)},
          {"end_timestamp", or_minus_one(args.filters.end_timestamp)},
          {"video_id", or_minus_one(args.video_id)},
          {"people_ids", join_ids(args.filters.people_ids)}};
}

}  // namespace

Result<std::vector<Video>> list_videos_simple(std::int64_t folder_id, std::int64_t offset,
                                              std::int64_t limit, const VideoFilters& filters) {
  const ContextMap context{{"folder_id", std::to_string(folder_id)},
                           {"offset", std::to_string(offset)},
                           {"limit", std::to_string(limit)},
                           {"start_timestamp", or_minus_one(filters.start_timestamp)},
                           {"end_timestamp", or_minus_one(filters.end_timestamp)},
                           {"people_ids", join_ids(filters.people_ids)}};
  Query q{
      "SELECT id, path, hash, folder_id, id IN (SELECT video_id FROM video_embeddings), "
      "video_created_at, video_modified_at, duration, face_processed\nFROM videos\n"
      "WHERE folder_id = ? ",
      {folder_id}};
  if (filters.start_timestamp) {
    q.sql += " AND video_modified_at >= ? ";
    q.values.emplace_back(*filters.start_timestamp);
  }
  if (filters.end_timestamp) {
    q.sql += " AND video_modified_at <= ? ";
    q.values.emplace_back(*filters.end_timestamp);
  }
  append_people(q, filters.people_ids);
  q.sql += " ORDER BY video_modified_at DESC LIMIT ? OFFSET ?";
  q.values.emplace_back(limit);
  q.values.emplace_back(offset);
  return read_rows(q, kSimpleTexts, context, std::nullopt);
}

Result<std::vector<Video>> list_videos(const ListVideosArgs& args,
                                       const SearchVectorLookup& search_vector) {
  const ContextMap context = list_context(args);
  if (args.search_term && !args.search_term->empty()) {
    auto vector = search_vector(*args.search_term, "list_videos", context);
    if (!vector) return std::unexpected(vector.error());
    const std::vector<std::byte> query_blob = vector_to_blob(*vector);  // bound by view
    Query q{
        "SELECT videos.id, path, hash, folder_id, distance, videos.id IN (SELECT video_id FROM "
        "video_embeddings), video_created_at, video_modified_at, duration, face_processed\n"
        "FROM videos\nJOIN (\nSELECT video_id, distance FROM video_embeddings\n"
        "WHERE vector MATCH ? and k = 200\n) AS embeddings ON videos.id = embeddings.video_id\n"
        "WHERE folder_id = ? ",
        {query_blob, args.folder_id}};
    finish_search(q, args);
    return read_rows(q, kSearchTexts, context, 4);
  }
  if (!args.video_id)
    return list_videos_simple(args.folder_id, args.offset, args.limit, args.filters);
  Query q{
      "SELECT videos.id, path, hash, folder_id, videos.id IN (SELECT video_id FROM "
      "video_embeddings), video_created_at, video_modified_at, duration, face_processed\n"
      "FROM videos\nJOIN (\nSELECT video_id, distance FROM video_embeddings\n"
      "WHERE vector MATCH (\nSELECT vector FROM video_embeddings WHERE video_id = ?\n"
      ") and k = 200\n) AS embeddings ON videos.id = embeddings.video_id\n"
      "WHERE folder_id = ? AND videos.id != ? ",
      {*args.video_id, args.folder_id, *args.video_id}};
  finish_search(q, args);
  return read_rows(q, kSearchTexts, context, std::nullopt);
}

}  // namespace quillory
