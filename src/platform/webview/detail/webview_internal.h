// Internals shared by the webview's source files; not for other modules.
#pragma once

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

  ~Impl();
};

GtkWindow* native_window(Window& window);
GdkEvent* last_button_press(Window& window);

void register_schemes(Window::Impl& impl);
void register_ipc(Window::Impl& impl);

}  // namespace quillory::webview
