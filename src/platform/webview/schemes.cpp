// The two URI schemes of the page.
//
// app://localhost/...   the embedded front end (asset table lookup rules).
// asset://localhost/<percent-encoded absolute path>   a local picture; served
//   only when realpath() of it is a regular file that the AssetScope accepts,
//   so neither ".." nor a symbolic link can reach outside the library.
// Content-Type goes into the response headers: fetch() does not see the
// value of webkit_uri_scheme_response_set_content_type alone.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <optional>
#include <string>

#include "platform/webview/detail/asset_path.h"
#include "platform/webview/detail/range.h"
#include "platform/webview/mime_types.h"
#include "platform/webview/detail/webview_internal.h"

namespace quillory::webview {
namespace {

void finish(WebKitURISchemeRequest* request, std::string bytes, std::string_view mime,
            int status = 200, const std::string& content_range = {}) {
  const gsize length = bytes.size();
  GBytes* data = g_bytes_new_take(g_memdup2(bytes.data(), length), length);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(data);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, length);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  const std::string type(mime);
  soup_message_headers_append(headers, "Content-Type", type.c_str());
  soup_message_headers_append(headers, "Accept-Ranges", "bytes");
  // "app" is registered as a local scheme (so file:// videos play), and WebKit
  // then checks CORS even for our own module scripts: allow our origin only.
  soup_message_headers_append(headers, "Access-Control-Allow-Origin", "app://localhost");
  if (!content_range.empty()) {
    soup_message_headers_append(headers, "Content-Range", content_range.c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes ownership
  webkit_uri_scheme_response_set_content_type(response, type.c_str());
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(status),
                                        status == 206   ? "Partial Content"
                                        : status == 416 ? "Range Not Satisfiable"
                                                        : "OK");
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(data);
}

void fail(WebKitURISchemeRequest* request, GIOErrorEnum code, const std::string& message) {
  GError* error = g_error_new_literal(G_IO_ERROR, code, message.c_str());
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void on_app_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& impl = *static_cast<Window::Impl*>(data);
  const char* path = webkit_uri_scheme_request_get_path(request);
  auto found = impl.options.assets(path != nullptr ? path : "/");
  if (!found) {
    fail(request, G_IO_ERROR_NOT_FOUND, std::string("not found: ") + (path ? path : ""));
    return;
  }
  finish(request, std::move(found->bytes), mime_type_for(found->key));
}

std::optional<std::string> read_range(int fd, std::uint64_t offset, std::uint64_t length) {
  std::string bytes(length, '\0');
  std::uint64_t done = 0;
  while (done < length) {
    ssize_t n = pread(fd, bytes.data() + done, length - done, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;
    done += static_cast<std::uint64_t>(n);
  }
  return bytes;
}

void on_asset_request(WebKitURISchemeRequest* request, gpointer data) {
  auto& impl = *static_cast<Window::Impl*>(data);
  // The URI, not get_path: WebKit may normalise an encoded "/" in the path.
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  std::string_view rest = uri != nullptr ? uri : "";
  constexpr std::string_view kPrefix = "asset://localhost";
  if (!rest.starts_with(kPrefix)) {
    fail(request, G_IO_ERROR_NOT_FOUND, "unknown asset host");
    return;
  }
  rest.remove_prefix(kPrefix.size());
  rest = rest.substr(0, rest.find_first_of("?#"));
  const std::string wanted = "/" + decode_asset_path(rest);

  char resolved[PATH_MAX];
  if (realpath(wanted.c_str(), resolved) == nullptr || !impl.options.asset_scope ||
      !impl.options.asset_scope(resolved)) {
    fail(request, G_IO_ERROR_PERMISSION_DENIED, "path not allowed");
    return;
  }
  const int fd = open(resolved, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  struct stat st {};
  if (fd < 0 || fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    if (fd >= 0) close(fd);
    fail(request, G_IO_ERROR_NOT_FOUND, "not a readable file");
    return;
  }
  const auto size = static_cast<std::uint64_t>(st.st_size);
  const std::string_view mime = mime_type_for(resolved);
  SoupMessageHeaders* request_headers = webkit_uri_scheme_request_get_http_headers(request);
  const char* range_header =
      request_headers ? soup_message_headers_get_one(request_headers, "Range") : nullptr;
  const ByteRange range = parse_range(range_header ? range_header : "", size);
  if (range.kind == ByteRange::Kind::unsatisfiable) {
    close(fd);
    finish(request, {}, mime, 416, "bytes */" + std::to_string(size));
    return;
  }
  auto bytes = range.kind == ByteRange::Kind::partial ? read_range(fd, range.first, range.length())
                                                      : read_range(fd, 0, size);
  close(fd);
  if (!bytes) {
    fail(request, G_IO_ERROR_FAILED, "read failed");
    return;
  }
  if (range.kind == ByteRange::Kind::partial) {
    finish(request, std::move(*bytes), mime, 206,
           "bytes " + std::to_string(range.first) + "-" + std::to_string(range.last) + "/" +
               std::to_string(size));
  } else {
    finish(request, std::move(*bytes), mime);
  }
}

}  // namespace

void register_schemes(Window::Impl& impl) {
  webkit_web_context_register_uri_scheme(impl.context, "app", on_app_request, &impl, nullptr);
  webkit_web_context_register_uri_scheme(impl.context, "asset", on_asset_request, &impl, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(impl.context);
  // Local, so the page may play videos from file:// URLs (GStreamer cannot read
  // a custom scheme). A local scheme cannot be fetch()ed; the pages never do.
  webkit_security_manager_register_uri_scheme_as_local(security, "app");
  webkit_security_manager_register_uri_scheme_as_secure(security, "app");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "app");
  webkit_security_manager_register_uri_scheme_as_secure(security, "asset");
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, "asset");
}

}  // namespace quillory::webview
