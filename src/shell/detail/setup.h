// Start-up of the application shell: everything between the program entry
// and the running event loop.
//
// run() builds the application context on an 8 MiB-stack thread, resolves the
// data directory, makes sure only one instance runs per data directory, sets
// up logging, creates the window "main" and then runs setup_app on the main
// thread before entering the event loop. "Quit" in the tray ends the process
// with status 0; a close request only hides the window.
//
// Thread-safety: everything here runs on the main thread.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "config/app_context.h"
#include "platform/tray/tray.h"
#include "platform/webview/webview.h"
#include "shell/detail/plugins.h"

namespace quillory {

struct ShellOptions {
  bool automation = false;     // --automation: WebDriver may drive the window
  bool startup_probe = false;  // --startup-probe: print and exit at the first page load
};

ShellOptions parse_shell_options(int argc, char** argv);

// The application: its context, window, tray and plugins, owned by run().
struct Shell {
  ShellOptions options;
  AppContext context;
  std::filesystem::path data_dir;
  std::unique_ptr<webview::Window> window;
  std::unique_ptr<ShellPlugins> plugins;
  std::unique_ptr<Tray> tray;
  bool first_load_seen = false;
};

// Builds the context on a thread with an 8 MiB stack and joins it; the
// failure text when the thread cannot start or construction fails.
std::expected<AppContext, std::string> build_context_on_large_stack();

// The user's local data directory under XDG rules: $XDG_DATA_HOME when it is
// absolute, else ~/.local/share.
std::filesystem::path local_data_dir();

// Creates the window "main" with the IPC wired to the command dispatcher.
void create_main_window(Shell& shell);

// The set-up step: data directory, tray, shared state, database, start-up
// work. False when the program cannot go on (no data directory).
bool setup_app(Shell& shell);

// Window and tray events.
void handle_close_request(Shell& shell);
void handle_tray_menu_event(Shell& shell, std::string_view id);

// Whether a resolved path may be served to the page as a local picture:
// inside the data directory's thumbnails or inside a library folder.
webview::AssetScope make_asset_scope(const std::filesystem::path& data_dir);

// The file:// loads the page may make: videos beneath the current library
// folders (read from the folders table now).
webview::FileLoadScope library_file_loads();

// Exits the process now with `status`, not waiting for background work.
[[noreturn]] void exit_process(int status);

}  // namespace quillory
