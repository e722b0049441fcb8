/*
 * Runs the four phases that fill in what a folder still lacks: image vectors, video vectors, image
 * faces and video faces. Each phase reads its whole selection on a short connection, then works
 * through it in requests, storing each answer before the next request is made. A failed request
 * leaves its items pending and the phase goes on, unless the service gave no reply at all. That
 * case ends the phase and sets a flag in ServiceRun, so later phases given the same ServiceRun do
 * not ask again. Stopping this way still returns success; errors are returned for a failed
 * selection or a failed update of the folder's count.
 */
#include "embeddings/fill_phases.h"

#include <sqlite3.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/db.h"
#include "core/log.h"
#include "embeddings/detail/faces.h"
#include "embeddings/detail/picture_batches.h"
#include "embeddings/detail/request_picture_store.h"
#include "embeddings/detail/service_internal.h"
#include "embeddings/detail/vector_store.h"
#include "embeddings/service_client.h"

namespace quillory {
namespace {

constexpr std::string_view kLogSource = "client_lib::embeddings";

// Items beyond a bound wait for the next run; the pending-work counts make
// sure it comes.
constexpr std::int64_t kImageBound = 5000;
constexpr std::int64_t kVideoBound = 500;
// PictureBatches and the loops over the images both cut by this size and have to agree, or the
// counts and ids logged would belong to other pictures than those sent.
constexpr std::size_t kImageBatch = 10;

// The column order is read by number in image_of, so change both together. The text ends at WHERE
// because select_pending appends the phase's condition.
constexpr std::string_view kImageColumns =
    "SELECT id, path, hash, folder_id, is_optimized, image_created_at, image_modified_at, "
    "face_processed FROM images WHERE ";

// Each phase asks for the rows whose file is there: a waiting row's file is
// gone, and its vectors and faces, kept while it waits, come back with it.
struct Phase {
  std::string_view method;
  // Follows WHERE directly and has to hold exactly one parameter, the folder id; select_pending
  // binds the bound as the second.
  std::string_view condition;
  std::int64_t bound;
  std::string_view prepare_dev, prepare_display;
  std::string_view query_dev, query_display;
  std::string_view row_dev, row_display;
};

constexpr std::string_view kImagesQueryDev =
    "Failed to execute query for images without embeddings";
constexpr std::string_view kVideosQueryDev =
    "Failed to execute query for videos without embeddings";
constexpr std::string_view kImagesRowDev = "Failed to extract image data from query results";
constexpr std::string_view kVideosRowDev = "Failed to extract video data from query results";

// An image is pending as long as image_embeddings has no row with its id, so storing a vector is
// all it takes to remove it from the next selection.
constexpr Phase kFillImages{
    "fill_image_embeddings",
    "folder_id = ? AND vanished_at IS NULL AND id NOT IN (SELECT id FROM image_embeddings)",
    kImageBound,
    "Failed to prepare database query for images without embeddings",
    "Could not retrieve images that need analysis",
    kImagesQueryDev,
    "Could not process image data from database",
    kImagesRowDev,
    "Could not process one of the images"};
// The vector table is matched on video_id here, whereas the image phase matches on the vector
// row's own id.
constexpr Phase kFillVideos{
    "fill_video_embeddings",
    "folder_id = ? AND vanished_at IS NULL AND id NOT IN (SELECT video_id FROM video_embeddings)",
    kVideoBound,
    "Failed to prepare database query for videos without embeddings",
    "Could not retrieve videos that need analysis",
    kVideosQueryDev,
    "Could not process video data from database",
    kVideosRowDev,
    "Could not process one of the videos"};
// Faces need a flag and cannot use the absence of rows as the vector phases do: an image in which
// no face was found has no face rows, yet it is done.
constexpr Phase kFillImageFaces{
    "fill_face_embeddings",
    "folder_id = ? AND vanished_at IS NULL AND face_processed = 0",
    kImageBound,
    "Failed to prepare database query for images without face embeddings",
    "Could not retrieve images that need analysis",
    kImagesQueryDev,
    "Could not process image data from database",
    kImagesRowDev,
    "Could not process one of the images"};
constexpr Phase kFillVideoFaces{
    "fill_face_videos_embeddings",
    "folder_id = ? AND vanished_at IS NULL AND face_processed = 0",
    kVideoBound,
    "Failed to prepare database query for videos without face embeddings",
    "Could not retrieve videos that need analysis",
    kVideosQueryDev,
    "Could not process video data from database",
    kVideosRowDev,
    "Could not process one of the videos"};

// The lowest ids come first, so the batches keep a stable order, and items that failed in one run
// are at the front of the next. With 12000 pending images and no failures, three runs take 5000,
// 5000 and 2000.
constexpr std::string_view kOrderAndBound = " ORDER BY id ASC LIMIT ?";

// The columns of a row, all required to have the given storage classes.
bool columns_are(sqlite3_stmt* row, std::initializer_list<int> types) {
  // The match is strict: a NULL or a number stored as text fails it. Only the first types.size()
  // columns are looked at.
  int column = 0;
  for (const int type : types) {
    if (sqlite3_column_type(row, column++) != type) return false;
  }
  return true;
}

// The image and video selections share one layout: id, path, hash,
// folder_id, then four integers.
bool eight_columns_readable(const Statement& row) {
  return columns_are(row.get(), {SQLITE_INTEGER, SQLITE_TEXT, SQLITE_TEXT, SQLITE_INTEGER,
                                 SQLITE_INTEGER, SQLITE_INTEGER, SQLITE_INTEGER, SQLITE_INTEGER});
}

std::optional<Image> image_of(const Statement& row) {
  // An empty result does not mean "skip this row": select_pending turns it into an error that ends
  // the phase. The check also comes first because the two text columns are dereferenced below
  // without a test of their own.
  if (!eight_columns_readable(row)) return std::nullopt;
  Image image;
  image.id = row.column_int64(0);
  image.path = *row.column_text(1);
  image.hash = *row.column_text(2);
  image.folder_id = row.column_int64(3);
  image.is_optimized = row.column_int64(4) != 0;
  image.created_at = row.column_int64(5);
  image.modified_at = row.column_int64(6);
  image.face_processed = row.column_int64(7) != 0;
  return image;
}

std::optional<Video> video_of(const Statement& row) {
  // Passes the same type check as an image row, but columns 4 to 6 mean other things here:
  // created, modified and duration, where image_of has the optimized flag first. Using the wrong
  // mapper would therefore go unnoticed.
  if (!eight_columns_readable(row)) return std::nullopt;
  Video video;
  video.id = row.column_int64(0);
  video.path = *row.column_text(1);
  video.hash = *row.column_text(2);
  video.folder_id = row.column_int64(3);
  video.created_at = row.column_int64(4);
  video.modified_at = row.column_int64(5);
  video.duration = row.column_int64(6);
  video.face_processed = row.column_int64(7) != 0;
  return video;
}

std::optional<Video> face_video_of(const Statement& row) {
  // The face selection reads five columns only, so created_at, modified_at and duration are left
  // as the Video constructor sets them. The face path uses only the id, path and hash.
  if (!columns_are(row.get(),
                   {SQLITE_INTEGER, SQLITE_TEXT, SQLITE_TEXT, SQLITE_INTEGER, SQLITE_INTEGER})) {
    return std::nullopt;
  }
  Video video;
  video.id = row.column_int64(0);
  video.path = *row.column_text(1);
  video.hash = *row.column_text(2);
  video.folder_id = row.column_int64(3);
  video.face_processed = row.column_int64(4) != 0;
  return video;
}

// The phase's whole selection, read before any request is made.
template <class Record, class MapRow>
Result<std::vector<Record>> select_pending(const Phase& phase, std::string_view columns,
                                           std::int64_t folder_id, const ContextMap& context,
                                           MapRow map_row) {
  // The connection is opened and closed within this function, so the selection does not keep the
  // database open during the slow requests that follow.
  auto connection = initialize_database();
  if (!connection) return std::unexpected(connection.error());
  std::vector<Record> records;
  {
    // The enclosing block ends the statement's life before the connection is closed; SQLite wants
    // statements finalized first.
    const std::string sql =
        std::string(columns) + std::string(phase.condition) + std::string(kOrderAndBound);
    auto query = prepare(*connection, sql, phase.method, context,
                         {phase.prepare_dev, phase.prepare_display, kActionRetryOrRestart});
    if (!query) return std::unexpected(query.error());
    auto bound = query->bind_int64(1, folder_id);
    // The second bind is tried only if the first worked, so one check covers both. The order
    // follows the SQL text: the condition's folder id, then LIMIT.
    if (bound) bound = query->bind_int64(2, phase.bound);
    if (!bound) {
      return std::unexpected(to_app_error(bound.error(), phase.method, context, phase.query_dev,
                                          phase.query_display, kActionRetryOrRestart));
    }
    while (true) {
      // Three outcomes: an error, false at the end of the rows, or true with a row to read.
      // map_row runs only for the last.
      auto row = query->step();
      std::optional<Record> record;
      if (row && *row) record = map_row(*query);
      // A row that cannot be read ends the whole selection, and the rows already collected are
      // dropped with it.
      if (!row || (*row && !record)) {
        const std::string failure =
            row ? "a column is NULL or of another type" : row.error().text();
        return std::unexpected(to_app_error(failure, phase.method, context, phase.row_dev,
                                            phase.row_display,
                                            "The image may be corrupted or inaccessible"));
      }
      if (!*row) break;
      records.push_back(std::move(*record));
    }
  }
  // A failed close counts as a failed selection, so the records are not returned in that case.
  if (auto closed = close_database(std::move(*connection)); !closed) {
    return std::unexpected(closed.error());
  }
  return records;
}

// indexed_count += added, on a short connection of its own.
Status raise_indexed_count(std::string_view method, std::int64_t folder_id, std::size_t added,
                           const ContextMap& context) {
  auto connection = initialize_database();
  if (!connection) return std::unexpected(connection.error());
  {
    // The addition is done inside the UPDATE and not by reading the count first, so a change made
    // by another connection in between is not overwritten.
    auto update = prepare(
        *connection, "UPDATE folders SET indexed_count = indexed_count + ? WHERE id = ?", method,
        context,
        {"Failed to prepare statement for updating folder status",
         "Could not prepare database query to update folder status", kActionRestartIfPersists});
    if (!update) return std::unexpected(update.error());
    if (auto ran = run_once(*update, {static_cast<std::int64_t>(added), folder_id}); !ran) {
      return std::unexpected(to_app_error(ran.error(), method, context,
                                          "Failed to execute statement for updating folder status",
                                          "Could not update folder status in the database",
                                          "Verify the folder still exists and try again"));
    }
  }
  return close_database(std::move(*connection));
}

// Consecutive batches of at most ten images, in selection order.
std::vector<std::vector<Image>> batches_of(const std::vector<Image>& images) {
  std::vector<std::vector<Image>> batches;
  // 23 images give batches of 10, 10 and 3; the min below keeps the last one from running past the
  // end. No images give no batches, so batch.front() in the caller always has an element.
  for (std::size_t start = 0; start < images.size(); start += kImageBatch) {
    const auto first = images.begin() + static_cast<std::ptrdiff_t>(start);
    batches.emplace_back(
        first, first + static_cast<std::ptrdiff_t>(std::min(kImageBatch, images.size() - start)));
  }
  return batches;
}

ContextMap phase_context(std::int64_t folder_id) {
  return ContextMap{{"folder_id", std::to_string(folder_id)}};
}

// Whether the phase may ask the service (logs why not).
bool service_may_be_asked(std::string_view method, std::int64_t folder_id, std::size_t pending,
                          const ServiceRun& run) {
  // With nothing pending the answer is true although the service is out: there is no request to
  // hold back, and the warning would only report zero items.
  if (!run.unanswered || pending == 0) return true;
  log_warn(kLogSource, "[" + std::string(method) +
                           "] The AI service did not answer earlier in this run of folder " +
                           std::to_string(folder_id) + "; " + std::to_string(pending) +
                           " item(s) wait for a later run");
  return false;
}

// After a failed request: whether it went without any reply, which ends the
// run's requests (logged, with what is left for a later run).
bool went_unanswered(std::uint64_t unanswered_before, std::string_view method,
                     std::int64_t folder_id, std::size_t left, ServiceRun& run) {
  // Compares the counter with its value from before the request. A failure that did not raise it,
  // such as a reply that does not fit, returns false, and the caller goes on with its next item.
  if (embeddings_detail::unanswered_exchanges() == unanswered_before) return false;
  // The caller owns this flag and may pass it on to further phases, which then stop in
  // service_may_be_asked before their first request.
  run.unanswered = true;
  log_warn(kLogSource, "[" + std::string(method) + "] The AI service did not answer; " +
                           std::to_string(left) + " item(s) of folder " +
                           std::to_string(folder_id) + " wait for a later run");
  return true;
}

Status fill_images(std::int64_t folder_id, ServiceRun& run) {
  // For each batch: encode, request, store, raise the folder's count. A failure in one of the
  // first three skips the batch, whose images stay pending for a later run; a failed selection or
  // count update ends the phase with an error.
  ContextMap context = phase_context(folder_id);
  auto images = select_pending<Image>(kFillImages, kImageColumns, folder_id, context, image_of);
  if (!images) return std::unexpected(images.error());
  // Checked before PictureBatches is built, so no pictures are made for requests that will not be
  // sent.
  if (!service_may_be_asked(kFillImages.method, folder_id, images->size(), run)) return {};
  // The pictures of the coming batches are made while a batch's request runs.
  embeddings_detail::PictureBatches pictures(*images, kRequestShortSide, kImageServiceTexts.method,
                                             kImageBatch);
  std::size_t done = 0;
  for (const std::vector<Image>& batch : batches_of(*images)) {
    // Counted before the batch is tried, so the continue statements below cannot leave it behind.
    done += batch.size();
    context["batch_size"] = std::to_string(batch.size());
    context["first_image_id"] = std::to_string(batch.front().id);
    ContextMap request_context;
    // Called exactly once per turn of the loop, which keeps it in step with batches_of.
    auto encoded = pictures.next(request_context);
    if (!encoded) continue;
    // Read right before the request, so that the comparison afterwards covers this request and not
    // an earlier one.
    const auto unanswered = embeddings_detail::unanswered_exchanges();
    auto embedded = embeddings_detail::embed_encoded_images(std::move(*encoded), request_context);
    if (!embedded) {
      // The failing batch has already been added to done and is put back here: with 25 images and
      // a failure in the second batch, 25 - 20 + 10 gives 15 left.
      const std::size_t left = images->size() - done + batch.size();
      if (went_unanswered(unanswered, kFillImages.method, folder_id, left, run)) break;
      continue;
    }
    // Stores the images that were actually sent, as returned with the vectors, and not the batch
    // from the selection.
    auto stored = add_image_embeddings_to_db(embedded->first, embedded->second);
    if (!stored) continue;
    // Raises the count by what the store reports and not by the batch size, and only once the
    // vectors have been stored.
    auto counted = raise_indexed_count(kFillImages.method, folder_id, *stored, context);
    if (!counted) return counted;
  }
  return {};
}

}  // namespace

Status fill_image_embeddings(std::int64_t folder_id, ServiceRun& run) {
  // What the scan kept for this folder and this run leaves untaken (it
  // stopped early) would only hold memory until a later run decodes anyway.
  embeddings_detail::RequestPictureStore& kept = embeddings_detail::request_picture_store();
  // Read before the phase starts, so the mark stands for the store as it was then and not as it is
  // after the requests.
  const std::uint64_t mark = kept.mark();
  Status done = fill_images(folder_id, run);
  // Runs whatever fill_images returned. That function has several early returns, and keeping it
  // apart means none of them can bypass this step.
  kept.forget_folder(folder_id, mark);
  return done;
}

Status fill_video_embeddings(std::int64_t folder_id, ServiceRun& run) {
  ContextMap context = phase_context(folder_id);
  static constexpr std::string_view kColumns =
      "SELECT id, path, hash, folder_id, video_created_at, video_modified_at, duration, "
      "face_processed FROM videos WHERE ";
  auto videos = select_pending<Video>(kFillVideos, kColumns, folder_id, context, video_of);
  if (!videos) return std::unexpected(videos.error());
  if (!service_may_be_asked(kFillVideos.method, folder_id, videos->size(), run)) return {};
  // One video per request, stored and counted before the next begins, so a failure or a stop costs
  // at most the video in hand.
  for (std::size_t i = 0; i < videos->size(); ++i) {
    const Video& video = (*videos)[i];
    context["batch_size"] = "1";
    context["first_video_id"] = std::to_string(video.id);
    const auto unanswered = embeddings_detail::unanswered_exchanges();
    auto embedded = get_video_embeddings({video});
    if (!embedded) {
      // The failing video counts as left: a stop at index 7 of 20 reports 13.
      if (went_unanswered(unanswered, kFillVideos.method, folder_id, videos->size() - i, run)) {
        break;
      }
      continue;
    }
    auto stored = add_video_embeddings_to_db(embedded->first, embedded->second);
    if (!stored) continue;
    auto counted = raise_indexed_count(kFillVideos.method, folder_id, *stored, context);
    if (!counted) return counted;
  }
  return {};
}

Status fill_face_embeddings(std::int64_t folder_id, ServiceRun& run) {
  // Follows the same path as fill_images but does not touch indexed_count, which counts stored
  // vectors only. The mark set with the faces is what records progress.
  const ContextMap context = phase_context(folder_id);
  auto images = select_pending<Image>(kFillImageFaces, kImageColumns, folder_id, context, image_of);
  if (!images) return std::unexpected(images.error());
  if (!service_may_be_asked(kFillImageFaces.method, folder_id, images->size(), run)) return {};
  // Uses the face requests' short side, so these pictures are encoded apart from those made for
  // the image vectors.
  embeddings_detail::PictureBatches pictures(*images, kFaceRequestShortSide,
                                             embeddings_detail::kImageFacesMethod, kImageBatch);
  // While a batch is in hand, sent counts the images of the batches before it, so size minus sent
  // includes the current one: 25 images stopped in the second batch leave 15.
  for (std::size_t sent = 0; sent < images->size(); sent += kImageBatch) {
    ContextMap request_context;
    auto encoded = pictures.next(request_context);
    if (!encoded) continue;
    const auto unanswered = embeddings_detail::unanswered_exchanges();
    auto faces = embeddings_detail::faces_of_encoded_images(std::move(*encoded), request_context);
    // An error from storing does not end the phase: the next batch is tried, and images left
    // without their mark are selected again in a later run.
    if (faces) {
      (void)add_face_image_embeddings_to_db(faces->first, faces->second);
    } else if (went_unanswered(unanswered, kFillImageFaces.method, folder_id, images->size() - sent,
                               run)) {
      break;
    }
  }
  return {};
}

Status fill_face_videos_embeddings(std::int64_t folder_id, ServiceRun& run) {
  const ContextMap context = phase_context(folder_id);
  static constexpr std::string_view kColumns =
      "SELECT id, path, hash, folder_id, face_processed FROM videos WHERE ";
  auto videos = select_pending<Video>(kFillVideoFaces, kColumns, folder_id, context, face_video_of);
  if (!videos) return std::unexpected(videos.error());
  if (!service_may_be_asked(kFillVideoFaces.method, folder_id, videos->size(), run)) return {};
  for (std::size_t i = 0; i < videos->size(); ++i) {
    const auto unanswered = embeddings_detail::unanswered_exchanges();
    // This also fails when the video cannot be read or gives no frames. No request is made then,
    // so the counter stays as it was and the loop moves on to the next video.
    auto faces = get_face_video_embeddings((*videos)[i]);
    if (faces) {
      (void)add_face_video_embeddings_to_db((*videos)[i], *faces);
    } else if (went_unanswered(unanswered, kFillVideoFaces.method, folder_id, videos->size() - i,
                               run)) {
      // Only a missing reply gets here. The phase still returns success, as the remaining videos
      // are simply pending for a later run.
      break;
    }
  }
  return {};
}

namespace {

// A phase as a run of its own.
template <Status (*Phase)(std::int64_t, ServiceRun&)>
Status own_run(std::int64_t folder_id) {
  // A fresh ServiceRun means that nothing an earlier phase learned about the service is carried
  // over, and that a missing reply ends this phase alone.
  ServiceRun run;
  return Phase(folder_id, run);
}

}  // namespace

Status fill_image_embeddings(std::int64_t folder_id) {
  // The name is overloaded. The parameter type of own_run picks the version that takes a
  // ServiceRun, so this call does not come back to itself; the same holds for the three functions
  // below.
  return own_run<fill_image_embeddings>(folder_id);
}
Status fill_video_embeddings(std::int64_t folder_id) {
  return own_run<fill_video_embeddings>(folder_id);
}
Status fill_face_embeddings(std::int64_t folder_id) {
  return own_run<fill_face_embeddings>(folder_id);
}
Status fill_face_videos_embeddings(std::int64_t folder_id) {
  return own_run<fill_face_videos_embeddings>(folder_id);
}

}  // namespace quillory
