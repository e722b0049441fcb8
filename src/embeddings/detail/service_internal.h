// Pieces shared by the embedding and face requests (internal).
#pragma once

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

// The pictures of a batch of images, ready to send, and the images they came
// from.
struct EncodedImages {
  std::vector<Image> sent;
  std::vector<std::string> pictures;
};

// Decodes and encodes each image in order, keeping the batch's context keys
// up to date. An image that cannot be decoded (logged by read_image) or
// encoded (logged under `method`) is counted as failed and left out; no image
// encoded at all (an empty batch too) is a failure of its own.
Result<EncodedImages> encode_image_batch(const std::vector<Image>& images, std::uint32_t short_side,
                                         std::string_view method, ContextMap& context);

// Every frame at the size the first frame gives for short side 512; a frame
// that cannot be encoded is logged under `method` and left out.
std::vector<std::string> encode_video_frames(const std::vector<VideoFrame>& frames,
                                             std::string_view method, const ContextMap& context);

// A readable reply that does not fit the request: logged, never retried.
Error misfit_reply(const ServiceTexts& texts, const ContextMap& context, std::string_view failure);

// 1152 finite floats: the only vectors the catalogue can store or search with.
bool is_usable_vector(const std::vector<float>& vector);

}  // namespace quillory::embeddings_detail
