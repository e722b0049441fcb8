// The main window and its web view.
//
// In automation mode the web context allows a WebDriver session; the session
// gets this window's view (created "controlled by automation") instead of a
// new one, and closing the session closes the view, which the owner turns
// into an exit. Without automation none of this is enabled.
//
// The program lives in the tray for weeks with one page open, so the page's
// web process gets a memory limit of its own (see make_context).
#include <cstring>

#include "platform/log_sink/log_sink.h"
#include "platform/webview/detail/webview_internal.h"

namespace quillory::webview {
namespace {

gboolean on_delete_event(GtkWidget*, GdkEvent*, gpointer data) {
  auto& impl = *static_cast<Window::Impl*>(data);
  if (impl.options.on_close_request) impl.options.on_close_request();
  return TRUE;  // the window is never destroyed while the program runs
}

gboolean on_button_press(GtkWidget*, GdkEvent* event, gpointer data) {
  auto& impl = *static_cast<Window::Impl*>(data);
  if (impl.last_button_press != nullptr) gdk_event_free(impl.last_button_press);
  impl.last_button_press = gdk_event_copy(event);
  return FALSE;
}

void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto& impl = *static_cast<Window::Impl*>(data);
  if (event == WEBKIT_LOAD_STARTED && impl.options.on_page_start) impl.options.on_page_start();
  if (event == WEBKIT_LOAD_FINISHED && impl.options.on_page_load) impl.options.on_page_load();
}

// The page may only navigate within the program's own pages; anything else
// (a link to a web site, a dropped file) would leave it outside the bridge's
// permission checks.
gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision,
                          WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  auto* navigation = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(navigation);
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string_view target = uri != nullptr ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
      (target.starts_with("app://localhost/") || target == "about:blank")) {
    webkit_policy_decision_use(decision);
  } else {
    platform_log::report(platform_log::Level::warn, "navigation refused: " + std::string(target));
    webkit_policy_decision_ignore(decision);
  }
  return TRUE;
}

void on_view_close(WebKitWebView*, gpointer data) {
  auto& impl = *static_cast<Window::Impl*>(data);
  if (impl.options.on_session_close) impl.options.on_session_close();
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer data) {
  return static_cast<Window::Impl*>(data)->view;
}

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer data) {
  auto& impl = *static_cast<Window::Impl*>(data);
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, impl.options.app_name.c_str());
  unsigned major = 0, minor = 0, micro = 0;
  std::sscanf(impl.options.app_version.c_str(), "%u.%u.%u", &major, &minor, &micro);
  webkit_application_info_set_version(info, major, minor, micro);
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), &impl);
}

GdkPixbuf* icon_pixbuf(std::span<const std::uint8_t> rgba) {
  if (rgba.size() != static_cast<size_t>(kIconSize * kIconSize * 4)) return nullptr;
  GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, kIconSize,
                                                kIconSize, kIconSize * 4);
  g_bytes_unref(bytes);
  return pixbuf;
}

// The page's web process releases memory when it passes thresholds of this
// limit (a third: caches and collected garbage; half: everything it can)
// instead of the default limit, the machine's whole memory, which a
// weeks-long gallery session would only reach after taking gigabytes.
constexpr unsigned kWebProcessMemoryLimitMib = 1024;

// A context of our own, since the memory limit can only be given to a new
// one. The cache model stays a web browser's: with no memory cache
// (a document viewer's) the gallery decoded every thumbnail again each time
// it came back into view, and under bench/ui/memory_churn.py the web process
// held more (about 750 against 600 MB after five minutes) and ran slower.
WebKitWebContext* make_context() {
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, kWebProcessMemoryLimitMib);
  auto* context = WEBKIT_WEB_CONTEXT(
      g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  return context;
}

}  // namespace

Window::Impl::~Impl() {
  if (last_button_press != nullptr) gdk_event_free(last_button_press);
  if (window != nullptr) gtk_widget_destroy(GTK_WIDGET(window));
  if (content != nullptr) g_object_unref(content);
  if (filter_store != nullptr) g_object_unref(filter_store);
  if (context != nullptr) g_object_unref(context);
}

GtkWindow* native_window(Window& window) { return window.impl().window; }
GdkEvent* last_button_press(Window& window) { return window.impl().last_button_press; }

Window::Window(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Window::~Window() = default;

std::unique_ptr<Window> Window::create(WindowOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->options = std::move(options);
  Impl& in = *impl;
  const WindowConfig& config = in.options.config;

  in.context = make_context();
  if (in.options.automation) {
    webkit_web_context_set_automation_allowed(in.context, TRUE);
    g_signal_connect(in.context, "automation-started", G_CALLBACK(on_automation_started), &in);
  }
  register_schemes(in);
  in.content = webkit_user_content_manager_new();
  register_ipc(in);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_access_clipboard(settings, FALSE);
  in.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", in.context,
                                         "user-content-manager", in.content, "settings", settings,
                                         "is-controlled-by-automation",
                                         in.options.automation ? TRUE : FALSE, nullptr));
  g_object_unref(settings);

  in.window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  gtk_window_set_title(in.window, config.title.c_str());
  gtk_window_set_default_size(in.window, static_cast<int>(config.width),
                              static_cast<int>(config.height));
  GdkGeometry hints{};
  hints.min_width = static_cast<int>(config.min_width);
  hints.min_height = static_cast<int>(config.min_height);
  gtk_window_set_geometry_hints(in.window, nullptr, &hints, GDK_HINT_MIN_SIZE);
  if (GdkPixbuf* icon = icon_pixbuf(in.options.icon_rgba)) {
    gtk_window_set_icon(in.window, icon);
    g_object_unref(icon);
  }
  gtk_container_add(GTK_CONTAINER(in.window), GTK_WIDGET(in.view));

  g_signal_connect(in.window, "delete-event", G_CALLBACK(on_delete_event), &in);
  g_signal_connect(in.view, "button-press-event", G_CALLBACK(on_button_press), &in);
  g_signal_connect(in.view, "load-changed", G_CALLBACK(on_load_changed), &in);
  g_signal_connect(in.view, "decide-policy", G_CALLBACK(on_decide_policy), &in);
  g_signal_connect(in.view, "close", G_CALLBACK(on_view_close), &in);

  const std::string url = "app://localhost/" + config.url;
  if (in.options.file_loads) {
    // The page must not run before its file:// loads are limited; a list
    // that fails to compile is reported and the page loads all the same.
    compile_file_load_rules(in, *in.options.file_loads,
                            [&in, url] { webkit_web_view_load_uri(in.view, url.c_str()); });
  } else {
    webkit_web_view_load_uri(in.view, url.c_str());
  }
  gtk_widget_show_all(GTK_WIDGET(in.window));
  gtk_widget_grab_focus(GTK_WIDGET(in.view));
  return std::unique_ptr<Window>(new Window(std::move(impl)));
}

void Window::show() { gtk_widget_show(GTK_WIDGET(impl_->window)); }
void Window::hide() { gtk_widget_hide(GTK_WIDGET(impl_->window)); }
bool Window::visible() const { return gtk_widget_get_visible(GTK_WIDGET(impl_->window)); }
void Window::request_close() { gtk_window_close(impl_->window); }
const std::string& Window::label() const { return impl_->options.config.label; }

std::string Window::title() const {
  const char* title = gtk_window_get_title(impl_->window);
  return title != nullptr ? title : "";
}

std::pair<int, int> Window::size() const {
  int width = 0, height = 0;
  gtk_window_get_size(impl_->window, &width, &height);
  return {width, height};
}

void Window::run_callback(std::int64_t callback_id, const Json& payload) {
  const std::string script = "window.__quillory && window.__quillory.runCallback(" +
                             std::to_string(callback_id) + ", " + dump_json(payload) + ");";
  webkit_web_view_evaluate_javascript(impl_->view, script.c_str(),
                                      static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
                                      nullptr, nullptr);
}

}  // namespace quillory::webview
