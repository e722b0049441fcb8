/*
 * Shows GTK dialogs and popup menus without blocking: each function returns once its widget is
 * shown, and the answer arrives later through a callback on the main loop. GTK carries only a raw
 * pointer for its handlers, so callbacks are moved to the heap with keep and owned again with
 * take. A dialog's callback is taken by its single response, while a menu's is shared by its items
 * and freed with them.
 */
#include "platform/webview/dialogs.h"

#include <memory>

#include "platform/webview/detail/webview_internal.h"

namespace quillory::webview {
namespace {

// Gives up ownership to a raw pointer for signal data. Each result must reach take exactly once,
// with the same Fn, or it leaks or is freed twice.
template <class Fn>
Fn* keep(Fn fn) {
  return std::make_unique<Fn>(std::move(fn)).release();
}
template <class Fn>
std::unique_ptr<Fn> take(gpointer data) {
  return std::unique_ptr<Fn>(static_cast<Fn*>(data));
}

using AskDone = std::function<void(bool)>;
using PickDone = std::function<void(std::vector<std::string>)>;
using MenuChosen = std::function<void(size_t)>;

GtkMessageType message_type(MessageKind kind) {
  switch (kind) {
    case MessageKind::warning:
      return GTK_MESSAGE_WARNING;
    case MessageKind::error:
      return GTK_MESSAGE_ERROR;
    case MessageKind::info:
      break;
  }
  return GTK_MESSAGE_INFO;
}

}  // namespace

// Any response other than Yes, such as closing the dialog, is reported as false.
void ask_yes_no(Window& parent, const std::string& title, const std::string& message,
                MessageKind kind, std::function<void(bool yes)> done) {
  // The message goes through "%s" so that a percent sign in it is shown as text and not read as a
  // format.
  GtkWidget* dialog =
      gtk_message_dialog_new(native_window(parent), GTK_DIALOG_MODAL, message_type(kind),
                             GTK_BUTTONS_YES_NO, "%s", message.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), title.c_str());
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
                     // Ownership is taken before the dialog is destroyed, and the callback runs
                     // last, when the dialog is already gone. It may thus open another one.
                     auto fn = take<AskDone>(data);
                     gtk_widget_destroy(GTK_WIDGET(d));
                     (*fn)(response == GTK_RESPONSE_YES);
                   }),
                   keep<AskDone>(std::move(done)));
  gtk_widget_show(dialog);
}

// Cancelling or closing the dialog calls done with an empty list, so the caller hears back in that
// case too.
void pick_paths(Window& parent, const OpenOptions& options,
                std::function<void(std::vector<std::string> paths)> done) {
  const GtkFileChooserAction action =
      options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkWidget* dialog = gtk_file_chooser_dialog_new(
      options.title.empty() ? nullptr : options.title.c_str(), native_window(parent), action,
      "_Cancel", GTK_RESPONSE_CANCEL, "_Open", GTK_RESPONSE_ACCEPT, nullptr);
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, options.multiple);
  if (!options.default_path.empty()) {
    gtk_file_chooser_set_current_folder(chooser, options.default_path.c_str());
  }
  for (const auto& f : options.filters) {
    // A new filter has a floating reference that the chooser takes over, so it is not released
    // here.
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, f.name.c_str());
    for (const auto& ext : f.extensions) {
      // Extensions come without a dot: "png" becomes the pattern "*.png".
      gtk_file_filter_add_pattern(filter, ("*." + ext).c_str());
    }
    gtk_file_chooser_add_filter(chooser, filter);
  }
  g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, int response, gpointer data) {
                     auto fn = take<PickDone>(data);
                     std::vector<std::string> paths;
                     if (response == GTK_RESPONSE_ACCEPT) {
                       // The list and its strings belong to the caller. They are copied into paths
                       // first and then freed together.
                       GSList* files = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(d));
                       for (GSList* it = files; it != nullptr; it = it->next) {
                         paths.emplace_back(static_cast<char*>(it->data));
                       }
                       g_slist_free_full(files, g_free);
                     }
                     gtk_widget_destroy(GTK_WIDGET(d));
                     (*fn)(std::move(paths));
                   }),
                   keep<PickDone>(std::move(done)));
  gtk_widget_show(dialog);
}

// chosen receives the position in entries of the clicked item. It is not called when the menu is
// dismissed without a choice.
void popup_menu(Window& parent, const std::vector<MenuEntry>& entries,
                std::function<void(size_t index)> chosen) {
  GtkWidget* menu = gtk_menu_new();
  // One callback serves all items, so each item holds a share of it and the last one to go frees
  // it.
  auto shared = std::make_shared<MenuChosen>(std::move(chosen));
  for (size_t i = 0; i < entries.size(); ++i) {
    GtkWidget* item = gtk_menu_item_new_with_label(entries[i].text.c_str());
    gtk_widget_set_sensitive(item, entries[i].enabled);
    struct Click {
      std::shared_ptr<MenuChosen> fn;
      size_t index;
    };
    // The destroy notification frees the Click when the handler is disconnected, which happens
    // with the item's destruction. The handler itself only borrows it, so items that are never
    // clicked are cleaned up as well.
    g_signal_connect_data(
        item, "activate", G_CALLBACK(+[](GtkMenuItem*, gpointer data) {
          auto* click = static_cast<Click*>(data);
          (*click->fn)(click->index);
        }),
        keep<Click>({shared, i}), +[](gpointer data, GClosure*) { take<Click>(data); },
        GConnectFlags(0));
    gtk_menu_shell_append(GTK_MENU_SHELL(menu), item);
  }
  gtk_widget_show_all(menu);
  // Attaching ties the menu to the parent window, which gives it a display and a toplevel to
  // belong to.
  gtk_menu_attach_to_widget(GTK_MENU(menu), GTK_WIDGET(native_window(parent)), nullptr);
  g_signal_connect(menu, "deactivate", G_CALLBACK(+[](GtkMenuShell* shell, gpointer) {
                     // Destroy after "activate" of the chosen item has run.
                     g_idle_add_once([](gpointer m) { gtk_widget_destroy(GTK_WIDGET(m)); }, shell);
                   }),
                   nullptr);
  if (GdkEvent* click = last_button_press(parent)) {
    gtk_menu_popup_at_pointer(GTK_MENU(menu), click);
  } else {
    // No click to anchor to (a call from script alone): the pointer position.
    GdkWindow* window = gtk_widget_get_window(GTK_WIDGET(native_window(parent)));
    GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
    // These stay at the window's origin when there is no window or seat to ask.
    int x = 0, y = 0;
    if (window != nullptr && seat != nullptr) {
      gdk_window_get_device_position(window, gdk_seat_get_pointer(seat), &x, &y, nullptr);
    }
    // GTK wants a rectangle to anchor to, so the pointer position becomes a 1 x 1 one, in the
    // window's coordinates. The menu's top left corner is placed at its top left corner.
    GdkRectangle at{x, y, 1, 1};
    gtk_menu_popup_at_rect(GTK_MENU(menu), window, &at, GDK_GRAVITY_NORTH_WEST,
                           GDK_GRAVITY_NORTH_WEST, nullptr);
  }
}

}  // namespace quillory::webview
