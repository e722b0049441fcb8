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

struct PageAsset {
  std::string key;    // the entry that answered (its extension gives the type)
  std::string bytes;  // its content
};
// Answers an app:// request path (still percent-encoded), or nullopt.
using AssetLookup = std::function<std::optional<PageAsset>(std::string_view request_path)>;

}  // namespace webview
}  // namespace quillory
