// The plain descriptions the window takes from the program: the window's
// settings, where a page call came from, and the page assets it serves.
// Kept apart from webview.h so that the configuration can describe windows
// and permissions without the window itself.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillory {

// The window and tray icons are square RGBA pictures of this side.
inline constexpr int kIconSize = 32;

struct WindowConfig {
  std::string label;
  std::string url;  // an application address, served from the asset table
  std::string title;
  double width = 0, height = 0;
  double min_width = 0, min_height = 0;
};

struct CallOrigin {
  std::string_view window_label;
  bool local = false;  // the page was served from the program's own assets
};

namespace webview {

// A call's one answer as the page receives it: success or failure, and the
// value as the JSON text its answerer wrote. The bridge hands that text on
// without reading it again, so the page sees exactly what was written (keys
// in the order written), and an answer made on a worker thread is written
// there rather than on the main thread.
struct IpcAnswer {
  bool ok = false;
  std::string json;  // ok: the result; !ok: an Error object or a failure text
};
// May be called from any thread, once.
using IpcReply = std::function<void(IpcAnswer)>;

struct PageAsset {
  std::string key;    // the entry that answered (its extension gives the type)
  std::string bytes;  // its content
};
// Answers an app:// request path (still percent-encoded), or nullopt.
using AssetLookup = std::function<std::optional<PageAsset>(std::string_view request_path)>;

}  // namespace webview
}  // namespace quillory
