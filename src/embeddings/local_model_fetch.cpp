/*
 * Streams one HTTP GET through libcurl and hands the response to the caller's two handlers as it
 * arrives. fetch_streamed sets up the handle and a Transfer on its stack; libcurl passes that
 * Transfer to on_header and on_write, which run inside curl_easy_perform on the calling thread.
 * Headers only record the announced length; the first body bytes, or the end of an empty transfer,
 * settle the head through finish_head before any chunk goes out. A callback cannot return an error
 * of its own, so it leaves the cause in Transfer::failure for fetch_streamed to report.
 */
#include "embeddings/local_model_fetch.h"

#include <curl/curl.h>

#include <memory>
#include <mutex>

namespace quillory {
namespace {

struct Transfer {
  CURL* curl;
  const FetchHandlers* handlers;
  std::optional<std::string> content_length;
  bool head_done = false;
  std::optional<FetchFailure> failure;

  // The head of the final response is known once its body starts or the
  // transfer ends; redirect responses never reach here.
  bool finish_head() {
    // Set before the status check and the handler call, so on_head runs at most once even when it
    // refuses.
    head_done = true;
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    if (status < 200 || status > 299) {
      failure = FetchFailure{FetchFailure::Kind::request,
                             "the server answered with status " + std::to_string(status)};
      return false;
    }
    std::optional<std::string_view> value;
    if (content_length) value = *content_length;
    if (!handlers->on_head(value)) {
      failure = FetchFailure{FetchFailure::Kind::stopped, {}};
      return false;
    }
    return true;
  }
};

std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return out;
}

std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  // A new status line starts another response (after a redirect): its
  // headers replace the previous ones.
  if (line.starts_with("HTTP/")) {
    t->content_length.reset();
  } else if (const auto colon = line.find(':');
             colon != std::string_view::npos && lower(line.substr(0, colon)) == "content-length") {
    // "Content-Length: 1024\r\n" arrives with its line ending, so both ends are trimmed and "1024"
    // is kept as text; parsing it is left to on_head.
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' ||
                              value.back() == '\t')) {
      value.remove_suffix(1);
    }
    t->content_length = std::string(value);
  }
  return size * count;
}

std::size_t on_write(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t total = size * count;
  // Returning less than the given size makes libcurl abort the transfer.
  if (!t->head_done && !t->finish_head()) return 0;
  // libcurl may deliver more than the handler is promised: 20000 bytes go out as 8192, 8192 and
  // 3616.
  for (std::size_t pos = 0; pos < total; pos += kFetchChunkSize) {
    const std::size_t n = std::min(kFetchChunkSize, total - pos);
    if (!t->handlers->on_body(std::string_view(data + pos, n))) {
      t->failure = FetchFailure{FetchFailure::Kind::stopped, {}};
      return 0;
    }
  }
  return total;
}

}  // namespace

std::expected<void, FetchFailure> fetch_streamed(const std::string& url,
                                                 const FetchHandlers& handlers) {
  static std::once_flag global_init;
  // Global set-up must not be raced by two first downloads, hence the once_flag.
  std::call_once(global_init, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), &curl_easy_cleanup);
  if (!curl) {
    return std::unexpected(FetchFailure{FetchFailure::Kind::request, "cannot start an HTTP request"});
  }
  Transfer t{curl.get(), &handlers, std::nullopt, false, std::nullopt};
  char error_text[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error_text);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 30L);
  // Under 1 byte per second for 60 seconds ends the transfer; a slow but moving download has no
  // overall time limit.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, 60L);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &on_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &on_write);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &t);
  const CURLcode code = curl_easy_perform(c);
  // Looked at before the curl code, since a callback that stopped the transfer also makes curl
  // report a write error, which would hide the real cause.
  if (t.failure) return std::unexpected(*t.failure);
  if (code != CURLE_OK) {
    // A 2xx head followed by a broken body is a failed read, even when not
    // one byte of the body came.
    long status = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
    const bool got_head = t.head_done || (status >= 200 && status <= 299);
    return std::unexpected(FetchFailure{got_head ? FetchFailure::Kind::read : FetchFailure::Kind::request,
                                        error_text[0] ? error_text : curl_easy_strerror(code)});
  }
  // An empty body never reached the write callback.
  if (!t.head_done && !t.finish_head()) return std::unexpected(*t.failure);
  return {};
}

}  // namespace quillory
