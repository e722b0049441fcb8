// send_service_request: the POST, the retry rule and the failure classes.
#include <atomic>
#include <cmath>
#include <mutex>
#include <optional>
#include <thread>

#include "embeddings/detail/service_internal.h"
#include "platform/http/http.h"

namespace quillory {

using namespace embeddings_detail;

namespace {

constexpr int kAttempts = 4;
constexpr std::chrono::milliseconds kPause{200};
// The slowest uplink a batch of pictures is given time for (2 Mbit/s): the
// body of ten request pictures is ~10 MB, which must not fail for taking
// longer than the silence the deadline is there for.
constexpr std::size_t kSlowestUploadBytesPerSecond = 256 * 1024;

using Clock = std::chrono::steady_clock;

std::mutex timeouts_mutex;
ServiceTimeouts timeouts;

ServiceTimeouts current_timeouts() {
  std::lock_guard lock(timeouts_mutex);
  return timeouts;
}

// When the whole exchange, every attempt and pause included, must be over:
// the total deadline plus the time a body of this size takes on a slow
// uplink. None without a total deadline.
std::optional<Clock::time_point> exchange_deadline(const ServiceTimeouts& limits,
                                                   std::size_t body_bytes) {
  if (limits.total.count() <= 0) return std::nullopt;
  return Clock::now() + limits.total +
         std::chrono::seconds(body_bytes / kSlowestUploadBytesPerSecond);
}

// One attempt's limits; its total limit is what is left of the deadline
// (whole seconds, rounded up), or nullopt when nothing is left.
std::optional<http::Options> attempt_options(const ServiceTimeouts& limits,
                                             std::optional<Clock::time_point> deadline) {
  http::Options options;
  options.connect_timeout = limits.connect;
  options.low_speed_time = limits.low_speed;
  if (!deadline) return options;
  const auto left = *deadline - Clock::now();
  if (left <= Clock::duration::zero()) return std::nullopt;
  options.total_timeout = std::chrono::ceil<std::chrono::seconds>(left);
  return options;
}

template <class Reply, class Body, class Reader>
Result<Reply> send_with_retries(std::string_view path, const Body& body, std::string_view app_key,
                                const ServiceTexts& texts, const ContextMap& context,
                                Reader read_reply) {
  const http::Header key_header{"x-app-key", std::string(app_key)};
  const std::string json = write_body(body);
  const ServiceTimeouts limits = current_timeouts();
  const auto deadline = exchange_deadline(limits, json.size());
  Error last;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    if (attempt > 1) std::this_thread::sleep_for(kPause);
    const auto options = attempt_options(limits, deadline);
    if (!options) break;  // the deadline has passed: the last failure stands
    const std::string url = get_server_url() + std::string(path);
    auto response = http::post_json(url, json, {&key_header, 1}, *options);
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
