// Pieces shared by the embedding and face requests (internal).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/types.h"
#include "embeddings/service_client.h"
#include "videos/frames.h"

namespace quillory::embeddings_detail {

inline constexpr std::string_view kEmbeddingsPath = "/embeddings";
inline constexpr std::string_view kFacesPath = "/embed_faces";
// The method name under which image face requests log.
inline constexpr std::string_view kImageFacesMethod = "get_face_embeddings";

// The pictures of a batch of images, ready to send, and the images they came
// from.
struct EncodedImages {
  std::vector<Image> sent;
  std::vector<std::string> pictures;
};

// The pictures of all the images as one batch (see PictureBatches): an image
// that cannot be decoded (logged by read_image) or encoded (logged under
// `method`) is left out; no picture at all (an empty list too) is a failure
// of its own. The batch's keys are added to `context`.
Result<EncodedImages> encode_image_batch(const std::vector<Image>& images, std::uint32_t short_side,
                                         std::string_view method, ContextMap& context);

// The log line of a picture that could not be encoded.
void log_encode_failure(std::string_view failure, std::string_view method,
                        const ContextMap& context);

// The vectors of a batch whose pictures are made: the request and the checks
// of get_image_embeddings.
Result<std::pair<std::vector<Image>, std::vector<std::vector<float>>>> embed_encoded_images(
    EncodedImages batch, ContextMap& context);

// The faces of a batch whose pictures are made (short side 640): the request
// and the checks of get_face_image_embeddings.
Result<std::pair<std::vector<Image>, std::vector<std::vector<FaceInfo>>>> faces_of_encoded_images(
    EncodedImages batch, ContextMap& context);

// Every frame at the size the first frame gives for short side 512; a frame
// that cannot be encoded is logged under `method` and left out.
std::vector<std::string> encode_video_frames(const std::vector<VideoFrame>& frames,
                                             std::string_view method, const ContextMap& context);

// The failure of a video that gave no frame to send. A video moved away or
// deleted since it was selected is only noted (one info line), not an error.
Error no_video_frames_error(std::string_view path, std::string_view method,
                            const ContextMap& context);

// How many of the calling thread's exchanges with the service ended without
// any reply: the service could not be reached, or took the request and did
// not answer before the deadline. A refused or unreadable reply is an answer.
std::uint64_t unanswered_exchanges();

// A readable reply that does not fit the request: logged, never retried.
Error misfit_reply(const ServiceTexts& texts, const ContextMap& context, std::string_view failure);

// 1152 finite floats: the only vectors the catalogue can store or search with.
bool is_usable_vector(const std::vector<float>& vector);

}  // namespace quillory::embeddings_detail
