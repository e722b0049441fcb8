// The media catalogue: what images and videos share in the database.
//
// Each kind is described once by a MediaTables value (its table, the columns
// its record is read from, its date, vector and people tables, the rows that
// name it); that one description drives the listing statements (plain, text
// search, similar search, each narrowed by dates and people), the lookup by
// path and the removal of a vanished file's rows. The kinds keep only what
// really differs: how a row becomes a record, where its thumbnail lives, and
// how a file is decoded (images) or handed to ffmpeg (videos).
//
// Rows are read in one column order for every statement here: the kind's
// eight record columns, then is_indexed (kIndexedColumn), then the search
// distance (kDistanceColumn, searches only). A listing reads only the rows of
// the page it answers: the plain listing walks the kind's listing index in
// date order and stops after its page; is_indexed is worked out for those
// rows only. Every listing shows visible rows alone: a row whose file went
// (vanished_at set) waits out of sight, and a similar search around it finds
// nothing to start from, as for a missing row. Failure texts are the kind's
// own ("image", "video").
//
// Thread-safety: every function opens its own connection; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "core/db.h"
#include "core/error.h"
#include "media/face_boxes.h"
#include "media/file_stamp.h"

namespace quillory {

// One association table row set removed with a file, and its failure texts.
struct MediaCleanup {
  std::string_view sql;             // one parameter: the row id
  std::string_view prepare_failed;  // technical text when it cannot be prepared
  std::string_view run_failed;      // technical text, the row id follows
  std::string_view display;
  // In place of `sql`: the row's face boxes go (see media/face_boxes.h).
  bool face_boxes = false;
};

struct MediaTables {
  std::string_view noun;    // "image": in failure texts ("Could not locate the image ...")
  std::string_view plural;  // "images"
  std::string_view table;   // "images"
  // The eight columns a record is read from, qualified by the table.
  std::string_view record_columns;
  std::string_view modified_column;  // "images.image_modified_at"
  // Whether the row has a vector, for one row of `table`: a probe by row id
  // where the vector table is keyed by it; a vector table keyed otherwise
  // (one vector per video frame) is read once per statement instead.
  std::string_view indexed_expression;
  std::string_view vector_table;  // "image_embeddings"
  std::string_view vector_owner;  // its column naming the row: "id", "video_id"
  std::string_view face_table;    // "face_images": the people labels
  std::string_view face_owner;    // "image_id": names the row in labels and boxes
  FaceBoxTables face_boxes;       // the face boxes found, and their owners

  // Removing a file's rows: the method of its failures, the log target of
  // the "not catalogued" warning, the rows that name it (removed first, in
  // this order) and the folder counters' update. When `indexed_weight_sql`
  // is set it is read (one parameter: the first row id) before anything is
  // removed and bound before the folder id.
  std::string_view delete_method;
  std::string_view log_target;
  std::span<const MediaCleanup> cleanups;
  std::string_view count_sql;
  std::string_view indexed_weight_sql;

  // Moving a row to its file's new path: sets path (?1), the file's
  // creation and modification dates (?2, ?3), device, inode and link target
  // (?7, ?8, ?9) and folder (?10) of row ?4, which must still name ?5 in
  // folder ?6; the row is visible after, whether it waited or not.
  std::string_view relocate_sql;
  // A row's thumbnail in the data directory's thumbnails folder is this
  // prefix, the row id and ".jpg"; it goes with the row.
  std::string_view thumbnail_prefix;
};

inline constexpr int kRecordColumns = 8;
inline constexpr int kIndexedColumn = 8;
inline constexpr int kDistanceColumn = 9;

// ---- Listings --------------------------------------------------------------

struct MediaFilters {
  std::optional<std::int64_t> start_timestamp;          // inclusive, on the modification date
  std::optional<std::int64_t> end_timestamp;            // inclusive
  std::optional<std::vector<std::int64_t>> people_ids;  // every person must be shown
};

struct MediaPage {
  std::int64_t folder_id = 0;
  std::int64_t offset = 0;
  std::int64_t limit = 0;
  MediaFilters filters;
};

// The three modes. A search asks the vector table for the 200 nearest rows
// of the whole catalogue, then narrows them to the folder, dates and people:
// a search never yields more than 200 rows over all its pages.
struct PlainListing {};
struct TextSearch {
  std::span<const std::byte> query;  // the query vector's BLOB, alive until the listing ran
};
struct SimilarSearch {
  std::int64_t id = 0;  // the row whose stored vector is searched around (left out)
};

struct ListingQuery {
  std::string sql;
  std::vector<SqlValue> values;
};

ListingQuery plain_listing_query(const MediaTables& tables, const MediaPage& page);
ListingQuery text_search_query(const MediaTables& tables, const MediaPage& page,
                               const TextSearch& search);
ListingQuery similar_search_query(const MediaTables& tables, const MediaPage& page,
                                  const SimilarSearch& search);

// Which operation a listing is, for its failure texts and method name:
// list_<plural>_simple or list_<plural>.
enum class ListingKind { plain, search };

// The error context of a listing: its page and filters, and for a search
// the term and the id searched around (`<noun>_id`).
ContextMap listing_context(const MediaTables& tables, const MediaPage& page);
ContextMap search_context(const MediaTables& tables, const MediaPage& page,
                          const std::optional<std::string>& search_term,
                          std::optional<std::int64_t> similar_to);

// Reads one row into the caller's records; a failure fails the listing with
// the kind's "could not be loaded correctly" texts.
using MediaRowReader = std::function<DbResult<void>(const Statement& row)>;

// Opens a connection, runs the statement, hands every row to `read`, closes.
Status run_listing(const MediaTables& tables, ListingKind kind, const ListingQuery& query,
                   const ContextMap& context, const MediaRowReader& read);

// run_listing collecting one record per row, read by `read`.
template <class Record, class Read>
Result<std::vector<Record>> list_records(const MediaTables& tables, ListingKind kind,
                                         const ListingQuery& query, const ContextMap& context,
                                         Read read) {
  std::vector<Record> records;
  auto ran = run_listing(tables, kind, query, context, [&](const Statement& row) -> DbResult<void> {
    DbResult<Record> record = read(row);
    if (!record) return std::unexpected(record.error());
    records.push_back(std::move(*record));
    return {};
  });
  if (!ran) return std::unexpected(ran.error());
  return records;
}

// ---- Lookup by path ----------------------------------------------------------

// The row of folder `folder_id` whose path is exactly `path` (a folder has
// at most one; a nested folder's row for the same file is its own): true
// when `read` took it, false when there is none, an Error when the database
// fails or `read` refuses the row (the logged "Failed to find <noun> by
// path" Error).
Result<bool> find_by_path(const MediaTables& tables, std::string_view path, std::int64_t folder_id,
                          const MediaRowReader& read);
// The same Error for "no row", for callers that take a missing row as a failure.
Error not_found_by_path(const MediaTables& tables, std::string_view path, std::string_view failure);

// ---- Relocation --------------------------------------------------------------

// A file of the folder that vanished from `from` and is now at `to` with the
// content its row was made from: row `id` takes the new path and the new
// file's dates and keeps everything else: its id (so its vectors, faces,
// memberships and thumbnail), its hash and its optimisation state; which
// file it is (device, inode, link target) is the new one's. False,
// with nothing written, when the row no longer names `from` in the folder,
// the folder already has a row for `to`, or `to` has a date before 1970 (a
// new row would refuse it too).
Result<bool> relocate_catalogued_file(const MediaTables& tables, std::int64_t id,
                                      std::string_view from, std::string_view to,
                                      std::int64_t folder_id);

// A visible row whose file was found gone at `path`.
struct RowAside {
  std::int64_t id = 0;
  std::string path;
  std::int64_t folder_id = 0;
};

// Row `id` follows its content from `from` to `to` in the folder the move is
// made for. It may come from another folder (`from_folder`; 0: the same),
// and may be waiting for its file (media/waiting_rows.h): it is visible
// after, counted in its new folder. Whether it waited is read in the move's
// own transaction: another folder may set it aside at any moment.
struct FileMove {
  std::int64_t id = 0;
  std::string from;
  std::string to;
  std::int64_t from_folder = 0;
};

// Several rows follow their files at once, all or none, so that rows may
// trade paths (two swapped names): false, with nothing written, when one of
// them cannot follow (as above), or when a path would be left with two
// visible rows of the folder. `displaced`: rows whose paths the moves take
// while their own content went nowhere yet; they are set aside to wait for
// it (media/waiting_rows.h) in the same transaction, so that no path is left
// without its row whatever fails.
Result<bool> relocate_catalogued_files(const MediaTables& tables,
                                       const std::vector<FileMove>& moves, std::int64_t folder_id,
                                       const std::vector<RowAside>& displaced = {});

// ---- Updates of one row -------------------------------------------------------

// Ok when the statement just run on `connection` changed a row; else the
// logged Error with these texts. An update that finds no row (removed or
// moved meanwhile) did nothing and must not be reported as done.
Status require_changed_row(const Connection& connection, std::string_view method,
                           const ContextMap& context, std::string_view technical,
                           std::string_view display);

// ---- File stamps --------------------------------------------------------------

// The stamps the folder's rows keep of their files (see media/file_stamp.h),
// by row id: every row of the folder.
Result<std::unordered_map<std::int64_t, StoredStamp>> stored_file_stamps(const MediaTables& tables,
                                                                         std::int64_t folder_id);

// What a check needs to tell whether a row's file changed, for every row of
// the folder: one read of these columns only (a listing would also look for
// every row's thumbnail and vector).
struct KnownFile {
  std::int64_t id = 0;
  std::string path;
  std::string hash;
  std::int64_t modified_at = 0;  // the row's modification date, whole seconds
  StoredStamp stamp;
};
Result<std::vector<KnownFile>> known_files(const MediaTables& tables, std::int64_t folder_id);

// Records the file's present stamp (size, time, device and inode) and link
// target on the row whose content it still is (its hash was found
// unchanged), so that the next check need not read it again. updated_at
// stays: nothing of the row changed for its users.
Status store_file_stamp(const MediaTables& tables, std::int64_t id, const FileStamp& stamp,
                        const std::optional<std::string>& link_target);

// Which file a row's path named when it was last looked at, for a row that
// was written before rows kept it.
struct FileIdentity {
  std::int64_t id = 0;
  std::string path;
  FileStamp stamp;                         // its device and inode are kept
  std::optional<std::string> link_target;  // see link_target_of
};

// Writes device, inode and link target on each row that still names that
// path and keeps none yet, all in one transaction: a row written meanwhile
// by a handler (new content, a move) keeps what the handler wrote. Size and
// time are not touched: only a hash may confirm them.
Status store_file_identities(const MediaTables& tables, const std::vector<FileIdentity>& rows);

// The stamp columns' values as a handler writes them: NULL when unknown.
SqlValue stored_size_value(const std::optional<FileStamp>& stamp);
SqlValue stored_modified_value(const std::optional<FileStamp>& stamp);
SqlValue stored_device_value(const std::optional<FileStamp>& stamp);
SqlValue stored_inode_value(const std::optional<FileStamp>& stamp);
// link_target's value (see link_target_of): NULL for a path without a link.
// The value views `target`, which must outlive the statement's run.
SqlValue link_target_value(const std::optional<std::string>& target);
SqlValue link_target_value(std::optional<std::string>&& target) = delete;

// ---- Removal -----------------------------------------------------------------

// Removes every row of `path` in `folder_id` (an equal path catalogued under
// another, nested folder keeps its rows) with every row that names it, and
// updates the folder's counters, in one transaction. A path without a row
// (or whose rows cannot be read) is logged as a warning and succeeds. Once
// the rows are gone their thumbnails are removed (see remove_thumbnail);
// nothing else on disk is touched.
Status remove_catalogued_file(const MediaTables& tables, std::string_view path,
                              std::int64_t folder_id);

// The file a row names, as a deletion command reads it.
struct CataloguedFile {
  std::string path;
  std::int64_t folder_id = 0;
  std::string hash;  // the stored content hash
};
using CataloguedFileReader = std::function<DbResult<CataloguedFile>(const Statement& row)>;

// Another row whose file unlinking `file` would take away.
struct SharedFile {
  std::string path;
  // The row is a symbolic link that goes through the file: deleting that row
  // removes only its link. Otherwise it is the same directory entry under
  // another path (a linked folder, a bind mount).
  bool through_link = false;
};

// The row, of either kind, other than row `id` of `tables`, whose file goes
// when `file` is unlinked, if any. Looks only at rows that could be the same
// file whatever hash they hold (found through indexes: the same stored hash,
// the same stored device and inode, the entry's real path, or a path that
// went through a link to it), and resolves their paths anew; another name of
// a hard link is not such a row, and a row whose path cannot be looked at is
// logged as a warning and taken for another file.
Result<std::optional<SharedFile>> row_sharing_file(const MediaTables& tables, std::int64_t id,
                                                   const CataloguedFile& file);

// The delete_<noun> command: reads the row with id `id` (its record columns,
// through `read`), removes its rows as remove_catalogued_file does, then
// unlinks the file itself (never a directory). The rows go first: a file
// that cannot be removed then at least no longer shows, while rows of a file
// already removed would linger. Refused, with nothing changed, when
// row_sharing_file finds a row whose picture would be lost with it.
Status delete_catalogued_media(const MediaTables& tables, std::int64_t id,
                               const CataloguedFileReader& read);

}  // namespace quillory
