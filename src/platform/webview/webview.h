// The program's native window: a GTK window holding one WebKit view that
// shows the embedded front end.
//
// Two URI schemes serve the page: app://localhost/ answers from the asset
// table; asset://localhost/<percent-encoded absolute path> answers local
// files, but only those the AssetScope accepts after realpath (with Range
// support). "app" is a local scheme, so the page may also play file:// videos;
// with a FileLoadScope, every other file:// load of the page is blocked.
// The page bridge (window.__quillory) is injected at document start; every
// invoke() reaches the IpcCallHandler with the command name, its arguments as
// JSON text, where it came from and a reply function that may be called once
// from any thread (the answer hops to the main thread).
//
// Thread-safety: create and every member on the main thread, except that an
// IpcReply may be called from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/json/json.h"
#include "platform/webview/page_types.h"

namespace quillory::webview {

// The answer whose value is `value` written as compact JSON text.
inline IpcAnswer answer_with(bool ok, const Json& value) { return {ok, dump_json(value)}; }

using IpcHandler = std::function<void(std::string_view command, const Json& args,
                                      const CallOrigin& origin, IpcReply reply)>;
// A page call with its arguments as the JSON text the page wrote: the
// program reads it where the command runs, so a large payload (a picture's
// bytes) need not be parsed on the main thread.
using IpcCallHandler = std::function<void(std::string_view command, std::string args_json,
                                          const CallOrigin& origin, IpcReply reply)>;
// Decides whether a resolved local path may be served through asset://.
using AssetScope = std::function<bool(const std::filesystem::path& real_path)>;

// The file:// loads the page may make: media loads (video elements) of
// files with one of `media_extensions` (lower case, no dot) beneath one of
// `media_dirs` (absolute, as the page names them in its URLs, each segment
// percent-encoded as encodeURIComponent does). Nothing else.
struct FileLoadScope {
  std::vector<std::string> media_dirs;
  std::vector<std::string> media_extensions;
};

struct WindowOptions {
  WindowConfig config;
  std::span<const std::uint8_t> icon_rgba;  // kIconSize x kIconSize
  AssetLookup assets;
  AssetScope asset_scope;
  IpcCallHandler ipc;
  bool automation = false;  // let WebKitWebDriver drive this window
  // With a scope, the first page loads once its limits are in place.
  std::optional<FileLoadScope> file_loads;
  std::filesystem::path filter_store_dir;  // where compiled rule lists are kept
  std::string app_name, app_version;
  std::function<void()> on_close_request;  // the user asked to close the window
  std::function<void()> on_session_close;  // the automation session closed the view
  std::function<void()> on_page_load;      // a page finished loading
  std::function<void()> on_page_start;     // a new page starts (its callbacks are gone)
  IpcHandler automation_ipc;               // only in automation mode
};

class Window {
 public:
  static std::unique_ptr<Window> create(WindowOptions options);
  ~Window();
  Window(const Window&) = delete;
  Window& operator=(const Window&) = delete;

  void show();
  void hide();
  bool visible() const;
  void request_close();  // as if the user closed it
  std::string title() const;
  std::pair<int, int> size() const;
  const std::string& label() const;

  // Replaces the page's file:// limits (takes effect once compiled, for the
  // loads that start after that).
  void limit_file_loads(const FileLoadScope& scope);

  // Calls window.__quillory.runCallback(id, payload) in the page.
  void run_callback(std::int64_t callback_id, const Json& payload);

  struct Impl;
  Impl& impl() { return *impl_; }

 private:
  explicit Window(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The script injected into every page (exposed for tests).
std::string_view bridge_script();

}  // namespace quillory::webview
