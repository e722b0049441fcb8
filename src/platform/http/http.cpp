/*
 * Performs blocking HTTP requests, with one libcurl easy handle per call. new_transfer() checks
 * the scheme and headers and sets the shared options; get() and post_json() add their method and
 * hand the Transfer to perform_in_memory(), while download_to_file() streams through a FileSink. A
 * write callback can only tell curl that it failed, not why, so each sink records the reason and
 * the caller reads it before the CURLcode. The URL helpers at the end use curl's parser and also
 * serve the scheme check.
 */
#include "platform/http/http.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <utility>

#include "platform/unique_fd/unique_fd.h"

namespace quillory::http {
namespace {

// curl's global setup must run before other curl use; call_once keeps threads that start together
// from racing through it. Both request setup and URL parsing call this first.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

struct CurlDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using Easy = std::unique_ptr<CURL, CurlDeleter>;
using HeaderList = std::unique_ptr<curl_slist, CurlDeleter>;
using UrlHandle = std::unique_ptr<CURLU, CurlDeleter>;

Failure failure(Failure::Kind kind, std::string message, long status = 0) {
  return Failure{kind, std::move(message), status};
}

bool has_line_break(std::string_view text) {
  return text.find_first_of("\r\n") != std::string_view::npos;
}

HttpResult<HeaderList> header_list(std::span<const Header> headers,
                                   std::initializer_list<std::string_view> extra) {
  HeaderList list;
  const auto append = [&](const std::string& line) {
    // curl_slist_append copies the text and returns the list's head, or null with the old list
    // untouched, so on failure `list` still owns and frees it.
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (next == nullptr) return false;
    (void)list.release();
    // The returned head is normally the pointer already held; resetting to it without the release
    // would free the list just extended.
    list.reset(next);
    return true;
  };
  for (std::string_view line : extra) {
    if (!append(std::string(line)))
      return std::unexpected(failure(Failure::Kind::invalid_request, "out of memory"));
  }
  for (const Header& h : headers) {
    // A colon in the name would move the split: name "A:B" with value "c" would go out as header A
    // with value "B: c".
    if (h.name.empty() || has_line_break(h.name) || has_line_break(h.value) ||
        h.name.find(':') != std::string::npos) {
      return std::unexpected(
          failure(Failure::Kind::invalid_request,
                  "invalid header " + (has_line_break(h.name) ? std::string("name") : h.name)));
    }
    // "name:" alone would make curl drop the header; "name;" sends it empty.
    const std::string line = h.value.empty() ? h.name + ";" : h.name + ": " + h.value;
    if (!append(line))
      return std::unexpected(failure(Failure::Kind::invalid_request, "out of memory"));
  }
  return list;
}

// CURLOPT_XFERINFOFUNCTION: hands the upload progress to Options::on_progress.
int report_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t sent) {
  // A non-zero result makes curl stop with CURLE_ABORTED_BY_CALLBACK, which is reported as
  // cancelled for requests in memory and downloads alike.
  const auto& on_progress = *static_cast<const std::function<bool(std::uint64_t)>*>(user);
  return on_progress(static_cast<std::uint64_t>(std::max<curl_off_t>(sent, 0))) ? 0 : 1;
}

struct Transfer {
  Easy easy;
  HeaderList headers;
  // On the heap: curl keeps the address, and a Transfer is moved around.
  std::unique_ptr<char[]> error = std::make_unique<char[]>(CURL_ERROR_SIZE);
};

HttpResult<Transfer> new_transfer(std::string_view url, std::span<const Header> headers,
                                  std::initializer_list<std::string_view> extra_headers,
                                  const Options& options) {
  global_init();
  const std::string scheme = url_scheme(url);
  if (scheme != "http" && scheme != "https") {
    return std::unexpected(failure(Failure::Kind::invalid_request, "unsupported URL scheme"));
  }
  Transfer t;
  t.easy.reset(curl_easy_init());
  if (!t.easy) return std::unexpected(failure(Failure::Kind::transport, "cannot start a request"));
  auto list = header_list(headers, extra_headers);
  if (!list) return std::unexpected(std::move(list.error()));
  t.headers = std::move(*list);

  CURL* e = t.easy.get();
  const std::string url_text(url);
  // curl copies this string, so the local may go; the header list and error buffer below are kept
  // by pointer and live in the Transfer.
  curl_easy_setopt(e, CURLOPT_URL, url_text.c_str());
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR,
                   options.https_redirects_only ? "https" : "http,https");
  // Keeps curl from using signals for timeouts, which do not work well with several threads.
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT, static_cast<long>(options.connect_timeout.count()));
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(e, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.low_speed_time.count()));
  curl_easy_setopt(e, CURLOPT_TIMEOUT, static_cast<long>(options.total_timeout.count()));
  curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, options.follow_redirects ? 1L : 0L);
  curl_easy_setopt(e, CURLOPT_MAXREDIRS, 10L);
  curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.error.get());
  if (t.headers) curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headers.get());
  if (options.on_progress) {
    // `options` outlives the transfer: every caller performs it before returning.
    curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, report_progress);
    curl_easy_setopt(e, CURLOPT_XFERINFODATA, &options.on_progress);
    curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  }
  return t;
}

std::string transport_message(CURLcode code, const char* error_buffer) {
  std::string message = curl_easy_strerror(code);
  if (error_buffer[0] != '\0') message += std::string(": ") + error_buffer;
  return message;
}

struct MemorySink {
  std::string* body;
  std::size_t limit;
  bool too_large = false;
};

std::size_t write_to_memory(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<MemorySink*>(user);
  const std::size_t n = size * count;
  // Checked before appending, so the body never grows past the limit: with a limit of 10 and 8
  // bytes held, a piece of 3 is refused and one of 2 fits.
  if (sink->body->size() + n > sink->limit) {
    sink->too_large = true;
    return 0;  // makes curl stop with a write error
  }
  sink->body->append(data, n);
  return n;
}

HttpResult<Response> perform_in_memory(Transfer& t, const Options& options) {
  Response response;
  MemorySink sink{&response.body, options.max_body_bytes};
  curl_easy_setopt(t.easy.get(), CURLOPT_WRITEFUNCTION, write_to_memory);
  curl_easy_setopt(t.easy.get(), CURLOPT_WRITEDATA, &sink);
  const CURLcode code = curl_easy_perform(t.easy.get());
  // Tested before the code, since a refused piece reaches curl as a plain write error and would
  // otherwise be reported as a transport failure.
  if (sink.too_large) {
    return std::unexpected(failure(Failure::Kind::too_large, "response body too large"));
  }
  if (code == CURLE_ABORTED_BY_CALLBACK) {
    return std::unexpected(failure(Failure::Kind::cancelled, "request ended by the caller"));
  }
  if (code != CURLE_OK) {
    return std::unexpected(
        failure(Failure::Kind::transport, transport_message(code, t.error.get())));
  }
  curl_easy_getinfo(t.easy.get(), CURLINFO_RESPONSE_CODE, &response.status);
  return response;
}

// An open file descriptor closed on destruction.

struct FileSink {
  CURL* easy;
  int fd;
  const ChunkFn* on_chunk;
  std::uint64_t written = 0;
  int write_errno = 0;
  bool cancelled = false;
};

// Writes one piece in full before counting and reporting it, so on_chunk hears only of bytes the
// kernel has accepted.
std::size_t write_to_file(char* data, std::size_t size, std::size_t count, void* user) {
  auto* sink = static_cast<FileSink*>(user);
  const std::size_t n = size * count;
  std::size_t done = 0;
  while (done < n) {
    // write() may take less than asked: of 16,384 bytes it may accept 10,000, and the next round
    // then offers the other 6,384.
    const ssize_t w = ::write(sink->fd, data + done, n - done);
    if (w < 0) {
      if (errno == EINTR) continue;
      // Saved now, because later calls may change errno before download_to_file() builds its
      // message.
      sink->write_errno = errno;
      return 0;
    }
    done += static_cast<std::size_t>(w);
  }
  sink->written += n;
  if (sink->on_chunk != nullptr && *sink->on_chunk) {
    // curl gives -1 when the length is not known; total then stays empty.
    curl_off_t length = -1;
    curl_easy_getinfo(sink->easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    std::optional<std::uint64_t> total;
    if (length >= 0) total = static_cast<std::uint64_t>(length);
    if (!(*sink->on_chunk)(n, total)) {
      sink->cancelled = true;
      return 0;
    }
  }
  return n;
}

}  // namespace

HttpResult<Response> get(std::string_view url, std::span<const Header> headers,
                         const Options& options) {
  auto t = new_transfer(url, headers, {}, options);
  if (!t) return std::unexpected(std::move(t.error()));
  curl_easy_setopt(t->easy.get(), CURLOPT_HTTPGET, 1L);
  return perform_in_memory(*t, options);
}

HttpResult<Response> post_json(std::string_view url, std::string_view json,
                               std::span<const Header> headers, const Options& options) {
  // "Expect:" without a value removes that header, so curl does not wait for a 100 Continue before
  // sending a large body.
  auto t = new_transfer(url, headers, {"Content-Type: application/json", "Expect:"}, options);
  if (!t) return std::unexpected(std::move(t.error()));
  curl_easy_setopt(t->easy.get(), CURLOPT_POST, 1L);
  // json is a view that need not end in a zero byte, so curl is told the length. POSTFIELDS is not
  // copied: json must stay alive until the request has run.
  curl_easy_setopt(t->easy.get(), CURLOPT_POSTFIELDSIZE_LARGE,
                   static_cast<curl_off_t>(json.size()));
  curl_easy_setopt(t->easy.get(), CURLOPT_POSTFIELDS, json.data());
  return perform_in_memory(*t, options);
}

HttpResult<Downloaded> download_to_file(std::string_view url, const std::filesystem::path& target,
                                        const ChunkFn& on_chunk, std::span<const Header> headers,
                                        const Options& options) {
  auto t = new_transfer(url, headers, {}, options);
  if (!t) return std::unexpected(std::move(t.error()));

  // The part file sits beside the target, so the final rename stays in one directory: "a.bin" is
  // first written as "a.bin.part". A leftover part file is emptied on opening.
  std::filesystem::path part = target;
  part += ".part";
  UniqueFd fd(::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (fd.get() < 0) {
    return std::unexpected(failure(Failure::Kind::file,
                                   "cannot create " + part.string() + ": " + std::strerror(errno)));
  }
  // The Failure is built before this runs, so closing and removing the part file cannot change an
  // errno text already in it.
  const auto discard = [&](Failure f) {
    ::close(fd.release());
    std::error_code ec;
    std::filesystem::remove(part, ec);
    return std::unexpected(std::move(f));
  };

  FileSink sink{t->easy.get(), fd.get(), &on_chunk};
  CURL* e = t->easy.get();
  curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  // An error page must never become the downloaded file.
  curl_easy_setopt(e, CURLOPT_FAILONERROR, 1L);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, write_to_file);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &sink);
  const CURLcode code = curl_easy_perform(e);
  // A cancelled piece and a failed write both end as curl write errors, so what the sink recorded
  // is read before the general check of the code.
  if (sink.cancelled || code == CURLE_ABORTED_BY_CALLBACK) {
    return discard(failure(Failure::Kind::cancelled, "download cancelled"));
  }
  if (sink.write_errno != 0) {
    return discard(failure(Failure::Kind::file, "cannot write " + part.string() + ": " +
                                                    std::strerror(sink.write_errno)));
  }
  if (code == CURLE_HTTP_RETURNED_ERROR) {
    long status = 0;
    curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
    return discard(failure(Failure::Kind::status, "HTTP status " + std::to_string(status), status));
  }
  if (code != CURLE_OK) {
    return discard(failure(Failure::Kind::transport, transport_message(code, t->error.get())));
  }
  long status = 0;
  curl_easy_getinfo(e, CURLINFO_RESPONSE_CODE, &status);
  if (status < 200 || status >= 300) {
    // A redirect that was not followed, or a bodiless answer: not the file.
    return discard(failure(Failure::Kind::status, "HTTP status " + std::to_string(status), status));
  }
  // fsync comes before the rename, so that after a crash the target's name does not stand for data
  // that never reached the disk. close is checked too, as some file systems report a late write
  // error there.
  if (::fsync(fd.get()) != 0 || ::close(fd.release()) != 0) {
    return discard(failure(Failure::Kind::file,
                           "cannot write " + part.string() + ": " + std::strerror(errno)));
  }
  std::error_code ec;
  std::filesystem::rename(part, target, ec);
  if (ec) {
    return discard(
        failure(Failure::Kind::file, "cannot rename " + part.string() + ": " + ec.message()));
  }
  return Downloaded{sink.written};
}

namespace {

// Returns an empty string on any failure, so callers cannot tell a bad URL from a missing part.
// With flags of 0 no scheme is guessed: "example.com/x" does not parse.
std::string url_part(std::string_view url, CURLUPart which) {
  global_init();
  UrlHandle handle(curl_url());
  if (!handle) return {};
  const std::string text(url);
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return {};
  char* part = nullptr;
  if (curl_url_get(handle.get(), which, &part, 0) != CURLUE_OK || part == nullptr) return {};
  std::string out(part);
  curl_free(part);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

}  // namespace

std::string url_scheme(std::string_view url) { return url_part(url, CURLUPART_SCHEME); }

std::string url_host(std::string_view url) {
  std::string host = url_part(url, CURLUPART_HOST);
  // curl returns an IPv6 host in its brackets: "[::1]" has 5 characters, and the 3 after the first
  // give "::1".
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  return host;
}

}  // namespace quillory::http
