// The client of the remote AI service: search texts, images and video frames
// turned into 1152-float vectors.
//
// Transport (send_service_request): a POST of the compact JSON body to
// get_server_url() + path, with the user's key in `x-app-key` (sent even when
// empty) and no other header of ours. A transport failure or a status of 400
// or more is a send failure, an unreadable body a parse failure; either is
// logged and the request is made again, four attempts in all, 200 ms apart.
// Every attempt has a connect limit of 30 s and a low-speed limit, and the
// whole exchange (attempts and pauses) a deadline: 30 s, moved on by the time
// in which the service is taking the body (at most what the body needs at
// 2 Mbit/s). So a slow uplink that keeps moving gets its time, while a
// service that accepts and never answers fails a search or a batch of ten
// pictures alike after 30 s, instead of four low-speed limits. No attempt
// starts after the deadline. Neither the body nor the key is ever logged.
//
// Replies that are readable but do not fit what was sent fail at once,
// without another attempt, and nothing of them is returned: a vector count
// other than the number of pictures sent (images), no vector at all (texts,
// videos), or a vector used that is not 1152 finite floats. A shifted reply
// would otherwise attach vectors to the wrong images.
//
// Pictures travel as the lowercase hex text of an RGB PNG whose shorter side
// is the request's short side S (512, or 640 for the faces of images), the
// aspect ratio kept, Lanczos3-resampled; smaller pictures are enlarged.
//
// Thread-safety: any thread; the calls block for the whole exchange,
// pauses included, and share nothing.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/api.h"
#include "core/error.h"
#include "core/types.h"
#include "platform/image_codec/image_codec.h"

namespace quillory {

inline constexpr std::size_t kEmbeddingLength = 1152;
inline constexpr std::uint32_t kRequestShortSide = 512;
inline constexpr std::uint32_t kFaceRequestShortSide = 640;

// The request size of a picture: r = width / height in single precision; the
// shorter side becomes `short_side`, the other r times it (or it over r),
// truncated toward zero and at least 1.
codec::Size request_image_size(codec::Size picture, std::uint32_t short_side);

// The picture (any layout; alpha dropped) at the given size as PNG hex text.
codec::CodecResult<std::string> encode_request_image_at(const codec::RasterImage& picture,
                                                        codec::Size size);

// encode_request_image_at with request_image_size of the picture's full
// upright size (source_width/height when a decoder reduced it).
codec::CodecResult<std::string> encode_request_image(const codec::RasterImage& picture,
                                                     std::uint32_t short_side);

// The texts of one caller's request failures.
struct ServiceTexts {
  std::string_view method;
  std::string_view send_display;
  std::string_view parse_display;
};

inline constexpr ServiceTexts kTextServiceTexts{
    "get_text_embedding", "Could not connect to the text analysis service",
    "Received an invalid response from the text analysis service"};
inline constexpr ServiceTexts kImageServiceTexts{
    "get_image_embeddings", "Could not connect to the image analysis service",
    "Received an invalid response from the image analysis service"};

// The exchange with retries (see the file comment). `app_key` is read once by
// the caller; the base URL is read again for every attempt.
Result<GetEmbeddingResponse> send_service_request(std::string_view path,
                                                  const GetEmbeddingBody& body,
                                                  std::string_view app_key,
                                                  const ServiceTexts& texts,
                                                  const ContextMap& context);
Result<GetFaceEmbeddingResponse> send_service_request(std::string_view path,
                                                      const GetFaceEmbeddingBody& body,
                                                      std::string_view app_key,
                                                      const ServiceTexts& texts,
                                                      const ContextMap& context);

// With use_local the local text encoder's vector; otherwise the vector of the
// service's reply to a text request, which must hold exactly one.
Result<std::vector<float>> get_text_embedding(std::string_view text, bool use_local);

// The images whose picture could be made (argument order) and their vectors,
// one each, in the same order. A file that cannot be decoded or a picture
// that cannot be encoded is logged and left out.
Result<std::pair<std::vector<Image>, std::vector<std::vector<float>>>> get_image_embeddings(
    const std::vector<Image>& images);

// One vector per video (the first of the reply to its frames), in argument
// order; a video without frames fails the call.
Result<std::pair<std::vector<Video>, std::vector<std::vector<float>>>> get_video_embeddings(
    const std::vector<Video>& videos);

// Time limits of every service request: connect and low-speed per attempt,
// `total` the deadline of the whole exchange before its allowance for the
// body's upload (see the file comment). Tests shorten them.
struct ServiceTimeouts {
  std::chrono::seconds connect{30};
  std::chrono::seconds low_speed{120};
  std::chrono::seconds total{30};  // 0: no deadline
};
void set_service_timeouts_for_testing(ServiceTimeouts timeouts);

}  // namespace quillory
