/*
 * Runs the GTK loop and hands closures to it; init_toolkit has to succeed first, on the thread
 * that will run the loop, because on_main_thread compares against the id recorded there.
 */
#include "platform/webview/main_loop.h"

#include <gtk/gtk.h>

#include <memory>
#include <thread>

namespace quillory::webview {
namespace {
std::thread::id main_thread_id;
}  // namespace

bool init_toolkit(int& argc, char**& argv, std::string& failure) {
  if (!gtk_init_check(&argc, &argv)) {
    failure = "cannot open the display";
    return false;
  }
  main_thread_id = std::this_thread::get_id();
  return true;
}

void run_main_loop() { gtk_main(); }

void quit_main_loop() {
  if (gtk_main_level() > 0) gtk_main_quit();
}

void post_to_main(std::function<void()> task) {
  using Task = std::function<void()>;
  Task* boxed = std::make_unique<Task>(std::move(task)).release();
  // From a worker the task is queued; from a callback of the running loop GLib runs it at once,
  // before this returns.
  g_main_context_invoke_full(
      nullptr, G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        (*static_cast<std::function<void()>*>(data))();
        return G_SOURCE_REMOVE;
      },
      boxed, [](gpointer data) { std::unique_ptr<Task>(static_cast<Task*>(data)); });
}

bool on_main_thread() { return std::this_thread::get_id() == main_thread_id; }

}  // namespace quillory::webview
