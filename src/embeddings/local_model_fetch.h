// A streamed HTTP GET for the model download: redirects followed (http and
// https only), the final response must be 2xx, a 30 s connect limit and a
// stall limit so a host that stops sending cannot hold the download for ever.
//
// Thread-safety: each call is independent.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillory {

struct FetchHandlers {
  // Called once, when the final response head has arrived, with the raw
  // Content-Length value if the response has one. Returning false stops.
  std::function<bool(std::optional<std::string_view> content_length)> on_head;
  // Called for each piece of the body, at most 8192 bytes. Returning false
  // stops.
  std::function<bool(std::string_view chunk)> on_body;
};

struct FetchFailure {
  enum class Kind {
    request,  // no usable response: transport failure or a status that is not 2xx
    read,     // the body broke off after the head arrived
    stopped,  // a handler returned false
  };
  Kind kind;
  std::string message;
};

inline constexpr std::size_t kFetchChunkSize = 8192;

std::expected<void, FetchFailure> fetch_streamed(const std::string& url,
                                                 const FetchHandlers& handlers);

}  // namespace quillory
