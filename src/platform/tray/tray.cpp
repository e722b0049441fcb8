#include "platform/tray/tray.h"

#include <dlfcn.h>
#include <gtk/gtk.h>

namespace quillory {
namespace {

// The few entry points we use, resolved from the shared library.
struct Indicator {
  using New = void* (*)(const char*, const char*, int);
  using SetStatus = void (*)(void*, int);
  using SetMenu = void (*)(void*, GtkMenu*);
  using SetTitle = void (*)(void*, const char*);
  using SetThemePath = void (*)(void*, const char*);
  New make = nullptr;
  SetThemePath set_theme_path = nullptr;
  SetStatus set_status = nullptr;
  SetMenu set_menu = nullptr;
  SetTitle set_title = nullptr;

  static constexpr int kCategoryApplicationStatus = 0;
  static constexpr int kStatusActive = 1;
};

void* open_library() {
  for (const char* name : {"libayatana-appindicator3.so.1", "libayatana-appindicator3.so"}) {
    if (void* handle = dlopen(name, RTLD_NOW | RTLD_LOCAL)) return handle;
  }
  return nullptr;
}

}  // namespace

struct Tray::Impl {
  void* library = nullptr;
  GObject* indicator = nullptr;
  GtkWidget* menu = nullptr;
  OnItem on_item;
  std::vector<std::unique_ptr<std::string>> ids;  // stable addresses for the signal data

  ~Impl() {
    if (indicator != nullptr) g_object_unref(indicator);
    if (menu != nullptr) gtk_widget_destroy(menu);
    // The library stays loaded: GObject types it registered cannot be unloaded.
  }
};

bool Tray::write_icon(const std::filesystem::path& png, std::span<const std::uint8_t> rgba,
                      int size) {
  if (size <= 0 || rgba.size() != static_cast<size_t>(size) * static_cast<size_t>(size) * 4) {
    return false;
  }
  GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, size, size, size * 4);
  g_bytes_unref(bytes);
  if (pixbuf == nullptr) return false;
  // Written beside and renamed, so the indicator never reads half a file.
  const std::filesystem::path partial = png.string() + ".part";
  const bool saved = gdk_pixbuf_save(pixbuf, partial.c_str(), "png", nullptr, nullptr);
  g_object_unref(pixbuf);
  std::error_code ec;
  if (saved) std::filesystem::rename(partial, png, ec);
  return saved && !ec;
}

Tray::Tray(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Tray::~Tray() = default;

std::unique_ptr<Tray> Tray::create(const std::string& app_id, const std::filesystem::path& icon_png,
                                   const std::string& title, const std::vector<TrayItem>& items,
                                   OnItem on_item) {
  void* library = open_library();
  if (library == nullptr) return nullptr;
  Indicator api;
  api.make = reinterpret_cast<Indicator::New>(dlsym(library, "app_indicator_new"));
  api.set_status =
      reinterpret_cast<Indicator::SetStatus>(dlsym(library, "app_indicator_set_status"));
  api.set_menu = reinterpret_cast<Indicator::SetMenu>(dlsym(library, "app_indicator_set_menu"));
  api.set_title = reinterpret_cast<Indicator::SetTitle>(dlsym(library, "app_indicator_set_title"));
  api.set_theme_path = reinterpret_cast<Indicator::SetThemePath>(
      dlsym(library, "app_indicator_set_icon_theme_path"));
  if (!api.make || !api.set_status || !api.set_menu || !api.set_title || !api.set_theme_path) {
    return nullptr;
  }

  auto impl = std::make_unique<Impl>();
  impl->library = library;
  impl->on_item = std::move(on_item);
  impl->menu = gtk_menu_new();
  g_object_ref_sink(impl->menu);
  for (const auto& item : items) {
    GtkWidget* entry = gtk_menu_item_new_with_label(item.label.c_str());
    impl->ids.push_back(std::make_unique<std::string>(item.id));
    g_object_set_data(G_OBJECT(entry), "quillory-tray", impl.get());
    g_signal_connect(entry, "activate", G_CALLBACK(+[](GtkMenuItem* widget, gpointer data) {
                       auto* self =
                           static_cast<Impl*>(g_object_get_data(G_OBJECT(widget), "quillory-tray"));
                       if (self->on_item) self->on_item(*static_cast<std::string*>(data));
                     }),
                     impl->ids.back().get());
    gtk_menu_shell_append(GTK_MENU_SHELL(impl->menu), entry);
  }
  gtk_widget_show_all(impl->menu);

  impl->indicator = static_cast<GObject*>(
      api.make(app_id.c_str(), icon_png.stem().c_str(), Indicator::kCategoryApplicationStatus));
  if (impl->indicator == nullptr) return nullptr;
  // The icon is looked up by name in its directory, which the service reads.
  // Without a tray host the library falls back to a status icon and walks
  // GTK's icon search path until it meets this directory, past the end of
  // the list when it is missing: it is put there first.
  gtk_icon_theme_append_search_path(gtk_icon_theme_get_default(), icon_png.parent_path().c_str());
  api.set_theme_path(impl->indicator, icon_png.parent_path().c_str());
  api.set_status(impl->indicator, Indicator::kStatusActive);
  api.set_title(impl->indicator, title.c_str());
  api.set_menu(impl->indicator, GTK_MENU(impl->menu));
  return std::unique_ptr<Tray>(new Tray(std::move(impl)));
}

}  // namespace quillory
