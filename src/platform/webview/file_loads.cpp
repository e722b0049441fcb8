// Limits the page's file:// loads with a WebKit content rule list.
//
// A page of a local scheme may load file:// pictures, media and frames from
// anywhere; only its fetch and XHR are refused. The rule list blocks every
// file:// load and then lets through media loads (video elements check the
// lists before they start) of the given kinds beneath the given
// directories. A directory is matched as the page names it: each path
// segment percent-encoded as encodeURIComponent does, compared with case, so
// "/a/b" never admits "/a/bc" or "/A/b". WebKit resolves "." and ".." before
// a load is checked.
//
// Lists compile asynchronously; a compiled list replaces the previous one
// only if no newer one was asked for since, so the last scope always wins.
#include <cstdio>
#include <memory>

#include "platform/json/json.h"
#include "platform/log_sink/log_sink.h"
#include "platform/webview/detail/webview_internal.h"

namespace quillory::webview {
namespace {

constexpr const char* kFilterId = "file-loads";

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
         std::string_view("-_.!~*'()").find(static_cast<char>(c)) != std::string_view::npos;
}

// The directory as the page writes it in a file:// URL, as a pattern that
// matches only itself, with a closing separator.
std::string directory_pattern(std::string_view directory) {
  while (directory.size() > 1 && directory.ends_with('/')) directory.remove_suffix(1);
  std::string pattern;
  for (const char ch : directory) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '/') {
      pattern += '/';
    } else if (!is_unreserved(c)) {
      char hex[4];
      std::snprintf(hex, sizeof hex, "%%%02X", c);
      pattern += hex;
    } else {
      if (std::string_view(".*()").find(ch) != std::string_view::npos) pattern += '\\';
      pattern += ch;
    }
  }
  if (!pattern.ends_with('/')) pattern += '/';
  return pattern;
}

// An extension (letters and digits) matched in any letter case.
std::string extension_pattern(std::string_view extension) {
  std::string pattern = "\\.";
  for (const char c : extension) {
    if (c >= 'a' && c <= 'z') {
      pattern += std::string("[") + c + static_cast<char>(c - 'a' + 'A') + "]";
    } else if (c >= '0' && c <= '9') {
      pattern += c;
    } else {
      return {};  // not an extension this list can name
    }
  }
  return pattern;
}

Json rule(const std::string& url_filter, const char* action, bool media_only) {
  Json trigger = Json::object();
  trigger["url-filter"] = url_filter;
  if (media_only) {
    trigger["url-filter-is-case-sensitive"] = true;
    trigger["resource-type"] = Json::array({"media"});
  }
  Json then = Json::object();
  then["type"] = action;
  Json entry = Json::object();
  entry["trigger"] = std::move(trigger);
  entry["action"] = std::move(then);
  return entry;
}

void on_compiled(GObject* store, GAsyncResult* result, gpointer data) {
  std::unique_ptr<FileLoadRequest> request(static_cast<FileLoadRequest*>(data));
  GError* error = nullptr;
  WebKitUserContentFilter* filter = webkit_user_content_filter_store_save_finish(
      WEBKIT_USER_CONTENT_FILTER_STORE(store), result, &error);
  Window::Impl& impl = *request->impl;
  if (filter == nullptr) {
    platform_log::report(platform_log::Level::error,
                         std::string("file:// load limits could not be compiled: ") +
                             (error != nullptr ? error->message : "unknown failure"));
    if (error != nullptr) g_error_free(error);
  } else if (request->sequence == impl.file_loads_sequence) {
    webkit_user_content_manager_remove_all_filters(impl.content);
    webkit_user_content_manager_add_filter(impl.content, filter);
  }
  if (filter != nullptr) webkit_user_content_filter_unref(filter);
  if (request->then) request->then();
}

}  // namespace

std::string file_load_rules(const FileLoadScope& scope) {
  Json rules = Json::array();
  rules.push_back(rule("^file:", "block", false));
  for (const std::string& directory : scope.media_dirs) {
    if (directory.empty() || directory.front() != '/') continue;
    const std::string prefix = "^file://" + directory_pattern(directory) + ".*";
    for (const std::string& extension : scope.media_extensions) {
      const std::string kind = extension_pattern(extension);
      if (kind.empty()) continue;
      rules.push_back(rule(prefix + kind + "$", "ignore-previous-rules", true));
      rules.push_back(rule(prefix + kind + "[?#]", "ignore-previous-rules", true));
    }
  }
  return dump_json(rules);
}

void compile_file_load_rules(Window::Impl& impl, const FileLoadScope& scope,
                             std::function<void()> then) {
  if (impl.filter_store == nullptr) {
    impl.filter_store = webkit_user_content_filter_store_new(impl.options.filter_store_dir.c_str());
  }
  const std::string rules = file_load_rules(scope);
  GBytes* source = g_bytes_new(rules.data(), rules.size());
  auto request = std::make_unique<FileLoadRequest>(
      FileLoadRequest{&impl, ++impl.file_loads_sequence, std::move(then)});
  webkit_user_content_filter_store_save(impl.filter_store, kFilterId, source, nullptr, on_compiled,
                                        request.release());
  g_bytes_unref(source);
}

void Window::limit_file_loads(const FileLoadScope& scope) {
  compile_file_load_rules(*impl_, scope, {});
}

}  // namespace quillory::webview
