// The two extension passes over a folder's face boxes.
//
// Reading happens outside the transaction; candidates whose choice is not
// remembered from the folder's last pass are decoded and matched a chunk at a
// time on every core and then dropped, so memory follows the samples, the
// matches and the remembered choices (a few ids per box), not the boxes'
// vectors. The transaction holds only the replacement of the automatic
// labels, which is written on every pass.
#include <sqlite3.h>

#include <chrono>
#include <string>

#include "core/db.h"
#include "core/log.h"
#include "faces/detail/extension_pass.h"
#include "faces/extension.h"

namespace quillory {
namespace {

constexpr std::string_view kMethodImages = "extend_image_faces";
constexpr std::string_view kMethodVideos = "extend_video_faces";

// What differs between the image pass and the video pass.
struct PassTexts {
  // Also the method name given to every error of the pass.
  std::string_view method;
  // Selects whether hand-labelled boxes are left out of the candidates, and is handed on to the
  // matcher.
  bool image_pass;
  std::string_view samples_prepare, samples_execute, samples_read;
  // One parameter, the folder id. The columns must come as media id, vector, box id, because
  // read_candidates reads them by position.
  std::string_view candidates_sql;
  std::string_view candidates_display, candidates_read_display;
  // One parameter, the folder id; it covers all people of the folder, including those who get no
  // match this time.
  std::string_view delete_sql, delete_dev, update_display;
  // The insert binds face id, media id and box id in that order. insert_key is the context entry
  // that names the image or video whose insert failed.
  std::string_view insert_sql, insert_display, insert_dev_prefix, insert_key;
};

// The delete asks for both added_manually = 0 and is_removed = 0, so hand-made labels and removal
// markers outlive every pass. Fields are filled by position, so the order here must follow
// PassTexts.
const PassTexts kImagePass{
    kMethodImages,
    true,
    "Failed to prepare face images query",
    "Failed to execute face images query",
    "Failed to read face image data",
    "WITH image_ids AS (\nSELECT id FROM images WHERE folder_id = ?\n)\n"
    "SELECT image_id, vector, id\nFROM face_image_embeddings\n"
    "WHERE image_id IN (SELECT id FROM image_ids)",
    "Unable to retrieve similar images",
    "Unable to process image information",
    "DELETE FROM face_images WHERE face_id IN (SELECT id FROM faces WHERE folder_id = ?) AND "
    "added_manually = 0 AND is_removed = 0",
    "Failed to delete auto-added images",
    "Unable to update face with similar images",
    "INSERT INTO face_images (face_id, image_id, embedding_id, added_manually) VALUES (?, ?, ?, 0)",
    "Unable to add some similar images to face",
    "Failed to add image ",
    "image_id",
};

// Only the candidates and the labels written are of videos. The samples still come from
// face_images, so video boxes are compared with the people's hand-labelled image boxes.
const PassTexts kVideoPass{
    kMethodVideos,
    false,
    "Failed to prepare face videos query",
    "Failed to execute face videos query",
    "Failed to read face video data",
    "WITH video_ids AS (\nSELECT id FROM videos WHERE folder_id = ?\n)\n"
    "SELECT video_id, vector, id\nFROM face_video_embeddings\n"
    "WHERE video_id IN (SELECT id FROM video_ids)",
    "Unable to retrieve similar videos",
    "Unable to process video information",
    "DELETE FROM face_videos WHERE face_id IN (SELECT id FROM faces WHERE folder_id = ?) AND "
    "added_manually = 0 AND is_removed = 0",
    "Failed to delete auto-added videos",
    "Unable to update face with similar videos",
    "INSERT INTO face_videos (face_id, video_id, embedding_id, added_manually) VALUES (?, ?, ?, 0)",
    "Unable to add some similar videos to face",
    "Failed to add video ",
    "video_id",
};

// What a pass knows of the folder's people before it looks at a candidate: sample vectors and
// removed boxes by face id, and the hand-labelled boxes of all these people in one set.
struct Samples {
  std::map<std::int64_t, PersonSamples> people;
  std::set<std::int64_t> manual_boxes;
};

// Reads the hand-labelled and the removed labels of the folder's people in one query and sorts
// them into Samples row by row. Automatic labels are not selected, so a pass never takes its own
// earlier guesses as samples. The inner join on the embeddings also drops a label whose box has no
// row there.
Result<Samples> read_samples(const Connection& connection, const PassTexts& pass,
                             const ContextMap& context, std::int64_t folder_id) {
  auto query =
      prepare(connection,
              "SELECT face_images.face_id, face_image_embeddings.vector, face_images.is_removed, "
              "face_images.embedding_id\n"
              "FROM face_images\n"
              "JOIN faces ON face_images.face_id = faces.id\n"
              "JOIN face_image_embeddings ON face_images.embedding_id = face_image_embeddings.id\n"
              "WHERE faces.folder_id = ? and (face_images.added_manually = 1 or "
              "face_images.is_removed = 1)",
              pass.method, context,
              {pass.samples_prepare, "Unable to retrieve face information", kActionRetryOrRestart});
  if (!query) return std::unexpected(query.error());
  if (auto bound = bind_values(*query, {folder_id}); !bound) {
    return std::unexpected(to_app_error(bound.error(), pass.method, context, pass.samples_execute,
                                        "Unable to retrieve face information",
                                        kActionRetryOrRestart));
  }
  Samples samples;
  while (true) {
    auto row = query->step();
    if (!row) {
      return std::unexpected(to_app_error(row.error(), pass.method, context, pass.samples_read,
                                          "Unable to process face information",
                                          kActionRetryOrRestart));
    }
    if (!*row) break;
    const std::int64_t face_id = query->column_int64(0);
    const std::int64_t box_id = query->column_int64(3);
    // Creates the person on first sight, even for a removed label; those who end up without a
    // vector are erased after the loop.
    PersonSamples& person = samples.people[face_id];
    // Tested before anything else, so a row with both added_manually 1 and is_removed 1 counts as
    // removed: its vector does not become a sample and its box is not put among the hand-labelled
    // ones.
    if (query->column_int64(2) == 1) {
      person.removed_boxes.insert(box_id);
    } else {
      person.vectors.push_back(blob_to_vector(query->column_blob(1)));
      samples.manual_boxes.insert(box_id);
    }
  }
  // People with only removed labels have nobody to match against.
  std::erase_if(samples.people, [](const auto& entry) { return entry.second.vectors.empty(); });
  return samples;
}

// Runs the candidate read and hands each row's media id, box id and stored
// vector bytes to `take` (hand-labelled boxes are left out of the image
// pass).
template <class Take>
Status read_candidates(const Connection& connection, const PassTexts& pass,
                       const ContextMap& context, std::int64_t folder_id, const Samples& samples,
                       Take&& take) {
  auto query = prepare(
      connection, pass.candidates_sql, pass.method, context,
      {"Failed to prepare embeddings query", pass.candidates_display, kActionRetryOrRestart});
  if (!query) return std::unexpected(query.error());
  if (auto bound = bind_values(*query, {folder_id}); !bound) {
    return std::unexpected(to_app_error(bound.error(), pass.method, context,
                                        "Failed to execute embeddings query",
                                        pass.candidates_display, kActionRetryOrRestart));
  }
  while (true) {
    auto row = query->step();
    if (!row) {
      return std::unexpected(to_app_error(row.error(), pass.method, context,
                                          "Failed to read embedding data",
                                          pass.candidates_read_display, kActionRetryOrRestart));
    }
    // The end of the rows is the only successful way out; a failed step returns its error, though
    // `take` may already have been given earlier rows.
    if (!*row) return {};
    const std::int64_t box_id = query->column_int64(2);
    // The set holds ids of face_image_embeddings. Video boxes have their ids from
    // face_video_embeddings, so an equal number there would be a different box, and the video pass
    // must not apply this test.
    if (pass.image_pass && samples.manual_boxes.contains(box_id)) continue;
    // The bytes belong to SQLite and last only until the next step of the query, so `take` must
    // decode or copy what it keeps before it returns. A NULL or empty blob arrives as an empty
    // span.
    const auto* bytes = static_cast<const std::byte*>(sqlite3_column_blob(query->get(), 1));
    const auto size = static_cast<std::size_t>(sqlite3_column_bytes(query->get(), 1));
    take(query->column_int64(0), box_id, std::span(bytes, size));
  }
}

// Turns the folder's boxes into matches without writing any label. Both forms read the same
// candidates through read_candidates and differ in what they do with each row.
Result<std::vector<FaceMatch>> match_candidates(const Connection& connection, const PassTexts& pass,
                                                const ContextMap& context, std::int64_t folder_id,
                                                const Samples& samples,
                                                faces_detail::Matching matching) {
  // An empty answer is still a result: the caller goes on to replace the labels, which clears the
  // folder's automatic ones when its last sample is gone.
  if (samples.people.empty()) return std::vector<FaceMatch>{};  // the boxes need no reading
  if (matching == faces_detail::Matching::literal) {
    std::vector<FaceCandidate> candidates;
    Status read = read_candidates(connection, pass, context, folder_id, samples,
                                  [&](std::int64_t media, std::int64_t box, auto bytes) {
                                    // Decodes and keeps every candidate until the reading ends, so
                                    // here memory does grow with the number of boxes.
                                    candidates.push_back({media, box, blob_to_vector(bytes)});
                                  });
    if (!read) return std::unexpected(read.error());
    return find_face_matches_reference(samples.people, samples.manual_boxes, candidates,
                                       pass.image_pass);
  }
  faces_detail::RememberingMatcher matcher(folder_id, pass.image_pass, samples.people,
                                           samples.manual_boxes);
  Status read = read_candidates(
      connection, pass, context, folder_id, samples,
      [&](std::int64_t media, std::int64_t box, auto bytes) { matcher.add(media, box, bytes); });
  // Returns before finish(), the step that remembers the choices, so a reading that broke off
  // halfway does not pass for a complete one in the next run.
  if (!read) return std::unexpected(read.error());
  std::vector<FaceMatch> matches = matcher.finish();
  log_info("client_lib::faces", "Faces for folder " + std::to_string(folder_id) + ": " +
                                    std::to_string(matcher.matched()) + " of " +
                                    std::to_string(matcher.total()) + " boxes matched");
  return matches;
}

// Swaps the folder's old automatic labels for the new matches. The context is taken by value so
// that a failed insert can add its own id to it without touching the caller's copy.
Status replace_automatic_labels(const Connection& connection, const PassTexts& pass,
                                ContextMap context, std::int64_t folder_id,
                                const std::vector<FaceMatch>& matches) {
  const TransactionTexts texts{
      pass.method,
      {kTransactionBeginFailed, pass.update_display, kActionRetryOrRestart},
      {"Failed to commit changes to database", "Unable to save face changes",
       kActionRetryOrRestart}};
  return in_write_transaction(connection, texts, context, [&](const Connection&) -> Status {
    auto remove =
        prepare(connection, pass.delete_sql, pass.method, context,
                {"Failed to prepare delete statement", pass.update_display, kActionRetryOrRestart});
    if (!remove) return std::unexpected(remove.error());
    // Goes before the inserts, so the old automatic labels are out of the way when the new ones,
    // marked added_manually 0 like them, are written.
    if (auto ran = run_once(*remove, {folder_id}); !ran) {
      return std::unexpected(to_app_error(ran.error(), pass.method, context, pass.delete_dev,
                                          pass.update_display, kActionRetryOrRestart));
    }
    auto insert =
        prepare(connection, pass.insert_sql, pass.method, context,
                {"Failed to prepare insert statement", pass.insert_display, kActionRetryOrRestart});
    if (!insert) return std::unexpected(insert.error());
    // One prepared statement serves all matches. With no matches the loop does nothing, and the
    // folder is left without automatic labels.
    for (const FaceMatch& m : matches) {
      if (auto ran = run_once(*insert, {m.face_id, m.media_id, m.box_id}); !ran) {
        const std::string id = std::to_string(m.media_id);
        context[std::string(pass.insert_key)] = id;
        return std::unexpected(to_app_error(ran.error(), pass.method, context,
                                            std::string(pass.insert_dev_prefix) + id + " to face",
                                            pass.insert_display, kActionRetryOrRestart));
      }
    }
    return {};
  });
}

// The whole pass on a connection of its own: read the samples, match the candidates, replace the
// labels, close. The first step to fail ends it, so a failure in reading or matching leaves the
// existing labels untouched.
Status run_pass(const PassTexts& pass, std::int64_t folder_id, faces_detail::Matching matching) {
  const auto started = std::chrono::steady_clock::now();
  const ContextMap context{{"folder_id", std::to_string(folder_id)}};
  auto connection = initialize_database();
  if (!connection) return std::unexpected(connection.error());
  {
    // The inner block ends the life of the samples and matches before the connection is closed.
    auto samples = read_samples(*connection, pass, context, folder_id);
    if (!samples) return std::unexpected(samples.error());
    auto matches = match_candidates(*connection, pass, context, folder_id, *samples, matching);
    if (!matches) return std::unexpected(matches.error());
    if (Status ok = replace_automatic_labels(*connection, pass, context, folder_id, *matches);
        !ok) {
      return ok;
    }
  }
  // A failed close is reported as a failure of the pass, although the labels have been replaced by
  // then.
  if (auto closed = close_database(std::move(*connection)); !closed) return closed;
  // Spans everything from before the connection was opened until after it was closed, and is
  // logged only for a pass that succeeded.
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now() - started);
  log_info("client_lib::faces", "Faces for folder " + std::to_string(folder_id) + " extended in " +
                                    format_elapsed(elapsed.count()));
  return {};
}

}  // namespace

namespace faces_detail {

// Lets the caller choose the matching form; the two public functions below always take the fast
// one.
Status extend_faces_with(std::int64_t folder_id, bool image_pass, Matching matching) {
  return run_pass(image_pass ? kImagePass : kVideoPass, folder_id, matching);
}

}  // namespace faces_detail

Status extend_image_faces(std::int64_t folder_id) {
  return run_pass(kImagePass, folder_id, faces_detail::Matching::fast);
}
Status extend_video_faces(std::int64_t folder_id) {
  return run_pass(kVideoPass, folder_id, faces_detail::Matching::fast);
}

}  // namespace quillory
