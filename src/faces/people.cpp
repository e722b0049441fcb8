// Creating people and reading them back with their image counts.
#include <string>

#include "core/db.h"
#include "faces/commands.h"
#include "images/lookups.h"
#include "images/thumbnails.h"
#include "media/member_page.h"

namespace quillory {
namespace {

// A person's images across the catalogue, newest first; equal dates in id
// order. A label taken off (is_removed) no longer shows the image.
constexpr MemberListing kPersonImages =
    image_members("face_images", "image_id", "face_id = ? AND is_removed = 0");

// Images waiting for their file are not counted, as they are not listed.
constexpr std::string_view kCountSubquery =
    "SELECT COUNT(DISTINCT image_id) FROM face_images WHERE face_images.face_id = faces.id AND "
    "is_removed = 0 AND NOT EXISTS (SELECT 1 FROM images WHERE images.id = face_images.image_id "
    "AND images.vanished_at IS NOT NULL)";

// The subquery is tied to the outer faces.id, so each person gets a count of their own, 0 when no
// label is left. DISTINCT counts an image once however many boxes of that person it holds: boxes
// on images 7, 7 and 9 give 2. read_face reads the four columns by position, so their order must
// stay as it is.
std::string list_faces_sql() {
  return "SELECT id, name, folder_id, (\n" + std::string(kCountSubquery) +
         "\n) as num_images\nFROM faces\nWHERE folder_id = ?\nORDER BY created_at DESC";
}

// Gives the same four columns in the same order as list_faces_sql, so that read_face serves both.
// There is no ORDER BY, as get_face_by_id takes one row at most.
std::string face_by_id_sql() {
  return "SELECT id, name, folder_id, (\n" + std::string(kCountSubquery) +
         "\n) as num_images\nFROM faces\nWHERE id = ?";
}

// A null folder_id cannot be read as an integer: the row is unreadable.
std::optional<Face> read_face(const Statement& row) {
  // Column 3 needs no such test: COUNT gives 0, never null, when nothing matches.
  if (row.column_is_null(0) || row.column_is_null(2)) return std::nullopt;
  auto name = row.column_text(1);
  if (!name) return std::nullopt;
  return Face{row.column_int64(0), std::move(*name), row.column_int64(2), row.column_int64(3)};
}

}  // namespace

// Adds one person to the folder. Only success or an error comes back, not the new id; list_faces
// shows the row afterwards. The name is stored as given, with no check here for an empty or
// repeated one.
Status create_face(std::int64_t folder_id, const std::string& name) {
  constexpr std::string_view kMethod = "create_face";
  const ContextMap context{{"folder_id", std::to_string(folder_id)}, {"name", name}};
  auto connection = initialize_database();
  if (!connection) return std::unexpected(connection.error());
  {
    // The statement lives only in the inner block, so it is destroyed before the connection is
    // moved into close_database. SQLite does not fully close a connection that still has open
    // statements.
    auto insert = prepare(*connection, "INSERT INTO faces (name, folder_id) VALUES (?, ?)", kMethod, context, {"Failed to prepare face creation query", "Unable to create face", kActionRetryOrRestart});
    if (!insert) return std::unexpected(insert.error());
    // done keeps the first failure and the later steps are skipped, so one report below serves all
    // three. Parameters count from 1, while the columns in read_face count from 0.
    DbResult<void> done = insert->bind_text(1, name);
    if (done) done = insert->bind_int64(2, folder_id);
    if (done) {
      // An INSERT yields no row, so only a failed step matters here and the value of a good one is
      // ignored.
      if (auto stepped = insert->step(); !stepped) done = std::unexpected(stepped.error());
    }
    if (!done) {
      return std::unexpected(to_app_error(done.error(), kMethod, context, "Failed to create face",
                                          "Unable to create face", kActionRetryOrRestart));
    }
  }
  return close_database(std::move(*connection));
}

// Lists the folder's people, the last created first. It is all or nothing: one unreadable row
// fails the whole call instead of leaving a person out unnoticed. A folder without people gives an
// empty vector, not an error.
Result<std::vector<Face>> list_faces(std::int64_t folder_id) {
  constexpr std::string_view kMethod = "list_faces";
  const ContextMap context{{"folder_id", std::to_string(folder_id)}};
  auto connection = initialize_database();
  if (!connection) return std::unexpected(connection.error());
  std::vector<Face> faces;
  {
    auto query = prepare(*connection, list_faces_sql(), kMethod, context, {"Failed to prepare faces query", "Unable to retrieve your faces", kActionRetryOrRestart});
    if (!query) return std::unexpected(query.error());
    if (auto bound = bind_values(*query, {folder_id}); !bound) {
      return std::unexpected(to_app_error(bound.error(), kMethod, context,
                                          "Failed to execute faces query",
                                          "Unable to retrieve your faces", kActionRetryOrRestart));
    }
    // Gives a failed step and an unreadable row the same error, with only the underlying text
    // differing.
    const auto read_failed = [&](std::string_view failure) {
      return std::unexpected(to_app_error(failure, kMethod, context, "Failed to read face data",
                                          "Unable to process face information", kActionRetryOrRestart));
    };
    while (true) {
      auto row = query->step();
      // A step has three outcomes: an error, false at the end of the rows, and true with a row to
      // read. The error must be tested first, as *row may only be read when there is a value.
      if (!row) return read_failed(row.error().message);
      if (!*row) break;
      auto face = read_face(*query);
      if (!face) return read_failed("Unreadable face row");
      faces.push_back(std::move(*face));
    }
  }
  // The connection is closed before the result is handed out; if that fails, the list already read
  // is dropped and the error returned.
  if (auto closed = close_database(std::move(*connection)); !closed) {
    return std::unexpected(closed.error());
  }
  return faces;
}

// Reads one page of a person's images on a single connection, which also serves to plan the page.
Result<std::vector<Image>> list_face_images(std::int64_t face_id, std::int64_t limit,
                                            std::int64_t offset) {
  constexpr std::string_view kMethod = "list_face_images";
  const ContextMap context{{"face_id", std::to_string(face_id)},
                           {"limit", std::to_string(limit)},
                           {"offset", std::to_string(offset)}};
  auto connection = initialize_database();
  if (!connection) return std::unexpected(connection.error());
  std::vector<Image> images;
  {
    // Fills the one placeholder in the condition of kPersonImages.
    const std::vector<SqlValue> person{face_id};
    // The plan takes offset before limit, the reverse of this function's own parameters. Both are
    // 64-bit integers, so the compiler would not notice a swap.
    const MemberPageQuery page = plan_member_page(*connection, kPersonImages, person, offset, limit);
    auto query = prepare(*connection, page.sql, kMethod, context, {"Failed to prepare face images query", "Unable to retrieve images for face", kActionRetryOrRestart});
    if (!query) return std::unexpected(query.error());
    // The SQL text and its values come from the same plan and must be used together, as the values
    // answer that text's placeholders.
    if (auto bound = bind_values(*query, page.values); !bound) {
      return std::unexpected(to_app_error(bound.error(), kMethod, context,
                                          "Failed to execute face images query",
                                          "Unable to retrieve images for face", kActionRetryOrRestart));
    }
    while (true) {
      auto row = query->step();
      if (!row) {
        return std::unexpected(to_app_error(row.error(), kMethod, context,
                                            "Failed to read image data",
                                            "Unable to process image information", kActionRetryOrRestart));
      }
      if (!*row) break;
      Image image = image_from_row(*query);
      // The path is worked out from the filled image, so this has to come after image_from_row and
      // before the move below.
      image.thumbnail_path = get_image_thumbnail_path(image);
      images.push_back(std::move(image));
    }
  }
  if (auto closed = close_database(std::move(*connection)); !closed) {
    return std::unexpected(closed.error());
  }
  return images;
}

// Looks up one person. Unlike an empty list, a missing person is an error here, so a caller that
// gets a value has a real row.
Result<Face> get_face_by_id(std::int32_t id) {
  constexpr std::string_view kMethod = "get_face_by_id";
  const ContextMap context{{"id", std::to_string(id)}};
  auto connection = initialize_database();
  if (!connection) return std::unexpected(connection.error());
  std::optional<Face> face;
  {
    auto query = prepare(*connection, face_by_id_sql(), kMethod, context, {"Failed to prepare database statement", "Unable to set up the search for this face", kActionRetryOrRestart});
    if (!query) return std::unexpected(query.error());
    // This text stands when nothing fails but no row is found; a bind or step error replaces it.
    // The query is stepped only if the bind succeeded.
    std::string failure = "No face with this id";
    if (auto bound = bind_values(*query, {id}); !bound) {
      failure = bound.error().message;
    } else if (auto row = query->step(); !row) {
      failure = row.error().message;
    } else if (*row) {
      face = read_face(*query);
    }
    // The ways to end without a face meet here: failed bind, failed step, no row, or a row
    // read_face rejects.
    if (!face) {
      return std::unexpected(to_app_error(
          failure, kMethod, context, "Failed to find face by id: " + std::to_string(id),
          "Could not locate the face in the database",
          "The face might have been deleted or not yet indexed"));
    }
  }
  if (auto closed = close_database(std::move(*connection)); !closed) {
    return std::unexpected(closed.error());
  }
  // The empty case has returned above, so the optional holds a face.
  return std::move(*face);
}

}  // namespace quillory
