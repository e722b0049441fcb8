// The two extension passes over a folder's face boxes.
//
// Reading happens outside the transaction; candidates are decoded and
// matched a chunk at a time on every core and then dropped, so memory
// follows the samples and the matches, not the number of boxes. The transaction holds only the
// replacement of the automatic labels.
#include <chrono>
#include <string>

#include "core/db.h"
#include "core/log.h"
#include "faces/extension.h"

namespace quillory {
namespace {


constexpr std::string_view kMethodImages = "extend_image_faces";
constexpr std::string_view kMethodVideos = "extend_video_faces";

// What differs between the image pass and the video pass.
struct PassTexts {
  std::string_view method;
  bool image_pass;
  std::string_view samples_prepare, samples_execute, samples_read;
  std::string_view candidates_sql;
  std::string_view candidates_display, candidates_read_display;
  std::string_view delete_sql, delete_dev, update_display;
  std::string_view insert_sql, insert_display, insert_dev_prefix, insert_key;
};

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

struct Samples {
  std::map<std::int64_t, PersonSamples> people;
  std::set<std::int64_t> manual_boxes;
};

Result<Samples> read_samples(const Connection& connection, const PassTexts& pass,
                             const ContextMap& context, std::int64_t folder_id) {
  auto query = prepare(connection, "SELECT face_images.face_id, face_image_embeddings.vector, face_images.is_removed, "
      "face_images.embedding_id\n"
      "FROM face_images\n"
      "JOIN faces ON face_images.face_id = faces.id\n"
      "JOIN face_image_embeddings ON face_images.embedding_id = face_image_embeddings.id\n"
      "WHERE faces.folder_id = ? and (face_images.added_manually = 1 or face_images.is_removed = 1)", pass.method, context, {pass.samples_prepare, "Unable to retrieve face information", kActionRetryOrRestart});
  if (!query) return std::unexpected(query.error());
  if (auto bound = bind_values(*query, {folder_id}); !bound) {
    return std::unexpected(to_app_error(bound.error(), pass.method, context, pass.samples_execute,
                                        "Unable to retrieve face information", kActionRetryOrRestart));
  }
  Samples samples;
  while (true) {
    auto row = query->step();
    if (!row) {
      return std::unexpected(to_app_error(row.error(), pass.method, context, pass.samples_read,
                                          "Unable to process face information", kActionRetryOrRestart));
    }
    if (!*row) break;
    const std::int64_t face_id = query->column_int64(0);
    const std::int64_t box_id = query->column_int64(3);
    PersonSamples& person = samples.people[face_id];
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

Result<std::vector<FaceMatch>> match_candidates(const Connection& connection,
                                                const PassTexts& pass, const ContextMap& context,
                                                std::int64_t folder_id, const Samples& samples) {
  std::vector<FaceMatch> matches;
  if (samples.people.empty()) return matches;  // nobody to match: the boxes need no reading
  auto query = prepare(connection, pass.candidates_sql, pass.method, context, {"Failed to prepare embeddings query", pass.candidates_display, kActionRetryOrRestart});
  if (!query) return std::unexpected(query.error());
  if (auto bound = bind_values(*query, {folder_id}); !bound) {
    return std::unexpected(to_app_error(bound.error(), pass.method, context,
                                        "Failed to execute embeddings query",
                                        pass.candidates_display, kActionRetryOrRestart));
  }
  // A chunk of boxes at a time, matched on every core, then dropped.
  constexpr std::size_t kChunk = 2048;
  ParallelFaceMatcher matcher(samples.people, pass.image_pass);
  std::vector<std::int64_t> media_ids, box_ids, chosen;
  std::vector<std::vector<float>> vectors;
  const auto flush = [&] {
    chosen.assign(box_ids.size(), -1);
    matcher.match_many(box_ids.data(), vectors.data(), box_ids.size(), chosen.data());
    for (std::size_t i = 0; i < box_ids.size(); ++i) {
      if (chosen[i] >= 0) matches.push_back({media_ids[i], box_ids[i], chosen[i]});
    }
    media_ids.clear();
    box_ids.clear();
    vectors.clear();
  };
  while (true) {
    auto row = query->step();
    if (!row) {
      return std::unexpected(to_app_error(row.error(), pass.method, context,
                                          "Failed to read embedding data",
                                          pass.candidates_read_display, kActionRetryOrRestart));
    }
    if (!*row) break;
    const std::int64_t box_id = query->column_int64(2);
    if (pass.image_pass && samples.manual_boxes.contains(box_id)) continue;
    media_ids.push_back(query->column_int64(0));
    box_ids.push_back(box_id);
    vectors.push_back(blob_to_vector(query->column_blob(1)));
    if (box_ids.size() == kChunk) flush();
  }
  flush();
  return matches;
}

Status replace_automatic_labels(const Connection& connection, const PassTexts& pass,
                                ContextMap context, std::int64_t folder_id,
                                const std::vector<FaceMatch>& matches) {
  const TransactionTexts texts{
      pass.method,
      {kTransactionBeginFailed, pass.update_display, kActionRetryOrRestart},
      {"Failed to commit changes to database", "Unable to save face changes",
       kActionRetryOrRestart}};
  return in_write_transaction(connection, texts, context, [&](const Connection&) -> Status {
    auto remove = prepare(connection, pass.delete_sql, pass.method, context,
                          {"Failed to prepare delete statement", pass.update_display,
                           kActionRetryOrRestart});
    if (!remove) return std::unexpected(remove.error());
    if (auto ran = run_once(*remove, {folder_id}); !ran) {
      return std::unexpected(to_app_error(ran.error(), pass.method, context, pass.delete_dev,
                                          pass.update_display, kActionRetryOrRestart));
    }
    auto insert = prepare(connection, pass.insert_sql, pass.method, context,
                          {"Failed to prepare insert statement", pass.insert_display,
                           kActionRetryOrRestart});
    if (!insert) return std::unexpected(insert.error());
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

Status run_pass(const PassTexts& pass, std::int64_t folder_id) {
  const auto started = std::chrono::steady_clock::now();
  const ContextMap context{{"folder_id", std::to_string(folder_id)}};
  auto connection = initialize_database();
  if (!connection) return std::unexpected(connection.error());
  {
    auto samples = read_samples(*connection, pass, context, folder_id);
    if (!samples) return std::unexpected(samples.error());
    auto matches = match_candidates(*connection, pass, context, folder_id, *samples);
    if (!matches) return std::unexpected(matches.error());
    if (Status ok = replace_automatic_labels(*connection, pass, context, folder_id, *matches); !ok) {
      return ok;
    }
  }
  if (auto closed = close_database(std::move(*connection)); !closed) return closed;
  const auto elapsed = std::chrono::duration_cast<std::chrono::nanoseconds>(
      std::chrono::steady_clock::now() - started);
  log_info("client_lib::faces", "Faces for folder " + std::to_string(folder_id) + " extended in " +
                                    format_elapsed(elapsed.count()));
  return {};
}

}  // namespace

Status extend_image_faces(std::int64_t folder_id) { return run_pass(kImagePass, folder_id); }
Status extend_video_faces(std::int64_t folder_id) { return run_pass(kVideoPass, folder_id); }

}  // namespace quillory
