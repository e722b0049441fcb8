/*
 * Puts an RGBA image on the desktop clipboard from whichever thread asks. The size is checked
 * first; then the GTK work runs directly on the main thread or is posted there, with the outcome
 * coming back through a promise.
 */
#include "platform/webview/clipboard.h"

#include <gtk/gtk.h>

#include <chrono>
#include <future>

#include "platform/webview/main_loop.h"

namespace quillory::webview {
namespace {

std::expected<void, std::string> set_image(int width, int height, std::vector<std::uint8_t>& rgba) {
  GBytes* bytes = g_bytes_new(rgba.data(), rgba.size());
  GdkPixbuf* pixbuf =
      gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, width, height, width * 4);
  g_bytes_unref(bytes);
  if (pixbuf == nullptr) return std::unexpected("cannot make a pixbuf");
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (clipboard == nullptr) {
    g_object_unref(pixbuf);
    return std::unexpected("no clipboard");
  }
  // The clipboard takes its own reference, so ours is dropped below. Storing asks a clipboard
  // manager to keep the image after the program exits.
  gtk_clipboard_set_image(clipboard, pixbuf);
  gtk_clipboard_store(clipboard);
  g_object_unref(pixbuf);
  return {};
}

}  // namespace

std::expected<void, std::string> write_clipboard_image(int width, int height,
                                                       std::vector<std::uint8_t> rgba) {
  // The signs are tested before the casts, which would turn a negative size into a huge one. A 2 x
  // 3 image needs exactly 24 bytes.
  if (width <= 0 || height <= 0 ||
      rgba.size() != static_cast<size_t>(width) * static_cast<size_t>(height) * 4) {
    return std::unexpected("image size does not match its pixels");
  }
  // Waiting here on the main thread would block the very loop that has to run the posted job.
  if (on_main_thread()) return set_image(width, height, rgba);
  // Shared with the posted job, which may run after the wait has timed out and still needs a live
  // promise. A timeout therefore does not mean that the image will not be written.
  auto result = std::make_shared<std::promise<std::expected<void, std::string>>>();
  auto future = result->get_future();
  post_to_main([result, width, height, rgba = std::move(rgba)]() mutable {
    result->set_value(set_image(width, height, rgba));
  });
  if (future.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    return std::unexpected("the main loop did not answer");
  }
  return future.get();
}

}  // namespace quillory::webview
