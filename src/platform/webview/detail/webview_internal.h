// Internals shared by the webview's source files; not for other modules.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "platform/webview/webview.h"

namespace quillory::webview {

struct Window::Impl {
  WindowOptions options;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitWebContext* context = nullptr;
  WebKitUserContentManager* content = nullptr;
  GdkEvent* last_button_press = nullptr;  // menus pop up at the last click
  WebKitUserContentFilterStore* filter_store = nullptr;
  std::uint64_t file_loads_sequence = 0;  // of the newest rule list asked for

  ~Impl();
};

// One rule list being compiled; `then` runs once it is done, either way.
struct FileLoadRequest {
  Window::Impl* impl;
  std::uint64_t sequence;
  std::function<void()> then;
};

// The content rule list that limits the page's file:// loads to `scope`.
std::string file_load_rules(const FileLoadScope& scope);
void compile_file_load_rules(Window::Impl& impl, const FileLoadScope& scope,
                             std::function<void()> then);

GtkWindow* native_window(Window& window);
GdkEvent* last_button_press(Window& window);

void register_schemes(Window::Impl& impl);
void register_ipc(Window::Impl& impl);

}  // namespace quillory::webview
