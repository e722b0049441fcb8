// send_service_request: the POST, the retry rule and the failure classes.
#include <algorithm>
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

// The exchanges of this thread that ended without any reply.
thread_local std::uint64_t unanswered = 0;

ServiceTimeouts current_timeouts() {
  std::lock_guard lock(timeouts_mutex);
  return timeouts;
}

// The deadline of one exchange, every attempt and pause included: `total`,
// moved on by the time in which the service was taking the body (at most
// what the body needs on the slowest uplink). A slow uplink that keeps
// moving gets its time; a service that takes the request, or stops taking
// it, and never answers costs `total` and no more, however large the body.
class ExchangeDeadline {
 public:
  ExchangeDeadline(std::chrono::seconds total, std::size_t body_bytes)
      : at_(Clock::now() + total),
        upload_allowance_(std::chrono::seconds(body_bytes / kSlowestUploadBytesPerSecond)) {}

  bool passed() const { return Clock::now() >= at_; }

  void start_attempt() {
    sent_ = 0;
    seen_ = Clock::now();
  }

  // The current attempt's body bytes sent so far; false once the deadline
  // has passed.
  bool on_progress(std::uint64_t sent) {
    const auto now = Clock::now();
    if (sent > sent_) {
      const auto moved = std::min<Clock::duration>(now - seen_, upload_allowance_);
      at_ += moved;
      upload_allowance_ -= moved;
    }
    sent_ = sent;
    seen_ = now;
    return now < at_;
  }

 private:
  Clock::time_point at_;
  Clock::duration upload_allowance_;
  Clock::time_point seen_;
  std::uint64_t sent_ = 0;
};

template <class Reply, class Body, class Reader>
Result<Reply> send_with_retries(std::string_view path, const Body& body, std::string_view app_key,
                                const ServiceTexts& texts, const ContextMap& context,
                                Reader read_reply) {
  const http::Header key_header{"x-app-key", std::string(app_key)};
  const std::string json = write_body(body);
  const ServiceTimeouts limits = current_timeouts();
  std::optional<ExchangeDeadline> deadline;
  http::Options options;
  options.connect_timeout = limits.connect;
  options.low_speed_time = limits.low_speed;
  if (limits.total.count() > 0) {
    deadline.emplace(limits.total, json.size());
    options.on_progress = [&](std::uint64_t sent) { return deadline->on_progress(sent); };
  }
  Error last;
  bool response_seen = false;
  for (int attempt = 1; attempt <= kAttempts; ++attempt) {
    if (attempt > 1) std::this_thread::sleep_for(kPause);
    if (deadline) {
      if (deadline->passed()) break;  // the last failure stands
      deadline->start_attempt();
    }
    const std::string url = get_server_url() + std::string(path);
    auto response = http::post_json(url, json, {&key_header, 1}, options);
    response_seen = response_seen || response.has_value();
    std::string failure;
    if (!response) {
      failure = response.error().kind == http::Failure::Kind::cancelled
                    ? "no reply before the deadline"
                    : response.error().message;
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
  if (!response_seen) ++unanswered;
  return std::unexpected(last);
}

}  // namespace

namespace embeddings_detail {

std::uint64_t unanswered_exchanges() { return unanswered; }

}  // namespace embeddings_detail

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
