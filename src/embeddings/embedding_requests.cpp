// The text, image and video embedding requests.
#include "embeddings/detail/service_internal.h"
#include "embeddings/local_embeddings.h"
#include "videos/frames.h"

namespace quillory {

using namespace embeddings_detail;

namespace {

constexpr std::size_t kPreviewBytes = 50;

// The first 50 bytes and "...", cut back to a character boundary so the log
// line stays valid UTF-8.
std::string text_preview(std::string_view text) {
  // A text of exactly 50 bytes comes back whole, without the dots. Past this line the text has at
  // least 51 bytes, so text[cut] below stays in range.
  if (text.size() <= kPreviewBytes) return std::string(text);
  // Byte 50 is the first one left out. If it is a continuation byte (10xxxxxx), the cut would fall
  // inside a character, so it steps back to that character's lead byte: with a three-byte
  // character at bytes 49 to 51, cut ends at 49 and the whole character is left out.
  std::size_t cut = kPreviewBytes;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return std::string(text.substr(0, cut)) + "...";
}

// The first vector of a reply to a text or video request, if it can be used.
Result<std::vector<float>> first_usable_vector(GetEmbeddingResponse reply,
                                               const ServiceTexts& texts,
                                               const ContextMap& context) {
  // front() needs a non-empty result, so both callers refuse an empty reply before they call this.
  if (!is_usable_vector(reply.result.front())) {
    return std::unexpected(misfit_reply(texts, context,
                                        "vector of " + std::to_string(reply.result.front().size()) +
                                            " values, expected 1152 finite floats"));
  }
  return std::move(reply.result.front());
}

}  // namespace

Result<std::vector<float>> get_text_embedding(std::string_view text, bool use_local) {
  ContextMap context;
  context["text_length"] = std::to_string(text.size());
  context["use_local_search"] = use_local ? "true" : "false";
  context["text_preview"] = text_preview(text);

  // The two paths exclude each other: a local failure is returned as it is and does not fall back
  // to the service, so a caller who asked for local search never has the text sent out.
  if (use_local) {
    auto local = get_local_text_embedding(text);
    if (local) return std::move(*local);
    return std::unexpected(to_app_error(
        local.error().display_message, kTextServiceTexts.method, context,
        "Local embedding inference failed", "Could not generate search embedding locally",
        "Check if model files are present and try again, or disable local search"));
  }

  // Set only on the service path, so an error of the local path names no endpoint.
  context["api_endpoint"] = get_server_url() + std::string(kEmbeddingsPath);
  context["request_type"] = "text";
  const std::string key = get_app_key();
  const GetEmbeddingBody body{"text", {}, std::string(text)};
  auto reply = send_service_request(kEmbeddingsPath, body, key, kTextServiceTexts, context);
  if (!reply) return std::unexpected(reply.error());
  if (reply->result.empty()) {
    return std::unexpected(to_app_error("Empty response result", kTextServiceTexts.method, context,
                                        "Embedding service returned empty result",
                                        "The text analysis service didn't produce any results",
                                        "Try with different text or try again later"));
  }
  // One text was sent, so a reply with more vectors does not answer it: which
  // of them is the text's cannot be told.
  if (reply->result.size() != 1) {
    return std::unexpected(misfit_reply(
        kTextServiceTexts, context, std::to_string(reply->result.size()) + " vectors for 1 text"));
  }
  return first_usable_vector(std::move(*reply), kTextServiceTexts, context);
}

Result<std::pair<std::vector<Image>, std::vector<std::vector<float>>>> get_image_embeddings(
    const std::vector<Image>& images) {
  // Encoding and sending are separate steps so that fill_images, which has its pictures encoded
  // ahead, can enter at embed_encoded_images. The images returned are the batch's sent list; pair
  // the vectors with that list and not with the argument.
  ContextMap context;
  auto batch = encode_image_batch(images, kRequestShortSide, kImageServiceTexts.method, context);
  if (!batch) return std::unexpected(batch.error());
  return embed_encoded_images(std::move(*batch), context);
}

namespace embeddings_detail {

// Takes the batch by value because both halves are moved on: the pictures into the request body,
// the sent images into the result. On success vector i belongs to image i. It is all or nothing:
// one unusable vector refuses the whole batch.
Result<std::pair<std::vector<Image>, std::vector<std::vector<float>>>> embed_encoded_images(
    EncodedImages batch, ContextMap& context) {
  context["api_endpoint"] = get_server_url() + std::string(kEmbeddingsPath);
  context["request_type"] = "image";
  const std::string key = get_app_key();
  // Only the pictures are moved out here; batch.sent must stay intact for the count check and the
  // result.
  const GetEmbeddingBody body{"image", std::move(batch.pictures), std::nullopt};
  auto reply = send_service_request(kEmbeddingsPath, body, key, kImageServiceTexts, context);
  if (!reply) return std::unexpected(reply.error());
  // Vectors and images are matched by position alone. With 9 vectors for 10 images nothing tells
  // which image was passed over, so none of them can be used.
  if (reply->result.size() != batch.sent.size()) {
    return std::unexpected(misfit_reply(kImageServiceTexts, context,
                                        std::to_string(reply->result.size()) + " vectors for " +
                                            std::to_string(batch.sent.size()) + " images"));
  }
  for (const auto& vector : reply->result) {
    if (!is_usable_vector(vector)) {
      return std::unexpected(misfit_reply(
          kImageServiceTexts, context,
          "vector of " + std::to_string(vector.size()) + " values, expected 1152 finite floats"));
    }
  }
  return std::pair{std::move(batch.sent), std::move(reply->result)};
}

}  // namespace embeddings_detail

Result<std::pair<std::vector<Video>, std::vector<std::vector<float>>>> get_video_embeddings(
    const std::vector<Video>& videos) {
  // Sends one request per video, with its encoded frames as the pictures, and keeps one vector for
  // each. The first failure returns at once and drops the vectors already received, which is why
  // fill_video_embeddings passes a single video per call.
  ContextMap context;
  context["video_count"] = std::to_string(videos.size());
  std::vector<std::vector<float>> vectors;
  // Must come before front() below, which needs at least one video.
  if (videos.empty()) return std::pair{videos, std::move(vectors)};
  context["first_video_path"] = videos.front().path;
  if (videos.size() >= 2) context["last_video_path"] = videos.back().path;

  // Video frames travel as an "image" request, so errors carry the image request's texts and
  // method name; the video is told apart by the current_video entries in the context.
  const ServiceTexts& texts = kImageServiceTexts;
  for (std::size_t i = 0; i < videos.size(); ++i) {
    context["current_video_id"] = std::to_string(videos[i].id);
    context["current_video_path"] = videos[i].path;
    context["current_index"] = std::to_string(i);
    auto frames = read_video(videos[i].path);
    if (!frames) return std::unexpected(frames.error());
    std::vector<std::string> pictures = encode_video_frames(*frames, texts.method, context);
    // The decoded frames are not needed once they are encoded, and dropping them here keeps them
    // from being held while the request runs.
    frames->clear();
    if (pictures.empty()) {
      return std::unexpected(no_video_frames_error(videos[i].path, texts.method, context));
    }
    const std::string key = get_app_key();
    const GetEmbeddingBody body{"image", std::move(pictures), std::nullopt};
    auto reply = send_service_request(kEmbeddingsPath, body, key, texts, context);
    if (!reply) return std::unexpected(reply.error());
    if (reply->result.empty()) {
      return std::unexpected(
          to_app_error("Empty response result", texts.method, context,
                       "Embedding service returned empty result", "Could not analyze this video",
                       "The service may be experiencing issues - please try again later"));
    }
    // A reply may hold several vectors; the first stands for the video and the others are dropped.
    // One push per video keeps vectors[i] the vector of videos[i].
    auto vector = first_usable_vector(std::move(*reply), texts, context);
    if (!vector) return std::unexpected(vector.error());
    vectors.push_back(std::move(*vector));
  }
  return std::pair{videos, std::move(vectors)};
}

}  // namespace quillory
