// A blocking HTTP(S) client over libcurl.
//
// Every request has a connect timeout (30 s) and a low-speed limit (fewer
// than 1 byte per second for `low_speed_time` ends it), plus an optional
// total timeout, so a dead peer can never hold a thread for ever. Only http
// and https are spoken, on the first request and on every redirect.
//
// Headers: a header with an empty value is sent as "name:" with nothing
// after it (curl drops "name:" written plainly, so it is passed as "name;").
// A header name or value holding CR or LF is refused before anything is
// sent. Nothing here logs: callers decide what to log and must never log a
// request body or a key.
//
// Responses of any status are returned as they came (check `status`);
// failures are transport failures (no connection, timeouts, too large a
// body). download_to_file treats any final status but 2xx as a failure, writes the
// body to "<target>.part" and renames it onto `target` only once it is
// complete, so `target` is never a partial file; on any failure the part
// file is removed.
//
// Thread-safety: every function may be called from any thread at once; each
// call uses its own connection.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace quillory::http {

struct Header {
  std::string name;
  std::string value;
};

struct Options {
  std::chrono::seconds connect_timeout{30};
  // The transfer ends when fewer than 1 byte per second moves for this long
  // (this includes waiting for the peer's first reply byte).
  std::chrono::seconds low_speed_time{120};
  // 0: no limit on the whole request beyond the two above.
  std::chrono::seconds total_timeout{0};
  bool follow_redirects = false;
  // Refuses a redirect from https to plain http (signed downloads and
  // manifests must not leave TLS on a peer's say-so).
  bool https_redirects_only = false;
  // Bodies held in memory are refused beyond this size.
  std::size_t max_body_bytes = 256u << 20;
  // Called while the request runs, as bytes move and about once a second
  // while they do not, with the request body's bytes sent so far; returning
  // false ends the request (Failure::Kind::cancelled). Lets a caller keep a
  // deadline that only runs while the peer is not taking the body.
  std::function<bool(std::uint64_t body_bytes_sent)> on_progress{};
};

struct Response {
  long status = 0;
  std::string body;
  bool ok() const { return status >= 200 && status < 300; }
};

struct Failure {
  enum class Kind { invalid_request, transport, status, file, cancelled, too_large };
  Kind kind = Kind::transport;
  std::string message;  // no body, no header values
  long status = 0;      // the HTTP status for Kind::status
};

template <class T>
using HttpResult = std::expected<T, Failure>;

HttpResult<Response> get(std::string_view url, std::span<const Header> headers = {},
                         const Options& options = {});

// POST with "Content-Type: application/json" and `json` as the body.
HttpResult<Response> post_json(std::string_view url, std::string_view json,
                               std::span<const Header> headers = {}, const Options& options = {});

// Called for every piece of the body as it arrives: its length and the total
// length the server announced, if it did. Returning false cancels.
using ChunkFn = std::function<bool(std::uint64_t chunk_bytes, std::optional<std::uint64_t> total)>;

struct Downloaded {
  std::uint64_t bytes = 0;
};

// Streams the body of a GET into `target` (see the file comment). Redirects
// are followed when `options.follow_redirects` is set.
HttpResult<Downloaded> download_to_file(std::string_view url, const std::filesystem::path& target,
                                        const ChunkFn& on_chunk = {},
                                        std::span<const Header> headers = {},
                                        const Options& options = {});

// "https", "http": the scheme of a URL in lower case, or empty when the URL
// has none.
std::string url_scheme(std::string_view url);
// The host of an absolute URL ("127.0.0.1", "[::1]" as "::1"), lower case;
// empty when there is none.
std::string url_host(std::string_view url);

}  // namespace quillory::http
