// send_service_request: the POST, the retry rule and the failure classes.
#include <atomic>
#include <cmath>
#include <mutex>
#include <thread>

#include "embeddings/detail/service_internal.h"
#include "platform/http/http.h"

namespace quillory {

using namespace embeddings_detail;

namespace {

constexpr int kAttempts = 4;
constexpr std::chrono::milliseconds kPause{200};

std::mutex timeouts_mutex;
ServiceTimeouts timeouts;

http::Options request_options() {
  std::lock_guard lock(timeouts_mutex);
  http::Options options;
  options.connect_timeout = timeouts.connect;
  options.low_speed_time = timeouts.low_speed;
  options.total_timeout = timeouts.total;
  return options;
}

template <class Reply, class Body, class Reader>
Result<Reply> send_with_retries(std::string_view path, const Body& body, std::string_view app_key,
                                const ServiceTexts& texts, const ContextMap& context,
                                Reader read_reply) {
  const http::Header key_header{"x-app-key", std::string(app_key)};
  Error last;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    if (attempt > 1) std::this_thread::sleep_for(kPause);
    const std::string url = get_server_url() + std::string(path);
    auto response = http::post_json(url, write_body(body), {&key_header, 1}, request_options());
    std::string failure;
    if (!response) {
      failure = response.error().message;
    } else if (response->status >= 400) {
      failure = "HTTP status " + std::to_string(response->status);
    } else {
      auto reply = read_reply(response->body);
      if (reply) return std::move(*reply);
      last = to_app_error(reply.error(), texts.method, context,
                          "Failed to parse embedding service response", texts.parse_display,
                          "The service may be experiencing issues - please try again later");
      continue;
    }
    last =
        to_app_error(failure, texts.method, context, "Failed to send request to embedding service",
                     texts.send_display, "Please check your internet connection and try again");
  }
  return std::unexpected(last);
}

}  // namespace

void set_service_timeouts_for_testing(ServiceTimeouts value) {
  std::lock_guard lock(timeouts_mutex);
  timeouts = value;
}

Result<GetEmbeddingResponse> send_service_request(std::string_view path,
                                                  const GetEmbeddingBody& body,
                                                  std::string_view app_key,
                                                  const ServiceTexts& texts,
                                                  const ContextMap& context) {
  return send_with_retries<GetEmbeddingResponse>(path, body, app_key, texts, context,
                                                 read_get_embedding_response);
}

Result<GetFaceEmbeddingResponse> send_service_request(std::string_view path,
                                                      const GetFaceEmbeddingBody& body,
                                                      std::string_view app_key,
                                                      const ServiceTexts& texts,
                                                      const ContextMap& context) {
  return send_with_retries<GetFaceEmbeddingResponse>(path, body, app_key, texts, context,
                                                     read_get_face_embedding_response);
}

namespace embeddings_detail {

Error misfit_reply(const ServiceTexts& texts, const ContextMap& context, std::string_view failure) {
  return to_app_error(failure, texts.method, context,
                      "Embedding service response does not match the request", texts.parse_display,
                      "The service may be experiencing issues - please try again later");
}

bool is_usable_vector(const std::vector<float>& vector) {
  if (vector.size() != kEmbeddingLength) return false;
  for (const float x : vector) {
    if (!std::isfinite(x)) return false;
  }
  return true;
}

}  // namespace embeddings_detail
}  // namespace quillory
