// The set-up step and the process-level helpers of start-up.
#include "shell/detail/setup.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "core/db.h"
#include "core/log.h"
#include "embeddings/local_embeddings.h"
#include "folders/folder_tasks.h"
#include "groups/groups.h"
#include "platform/runtime/runtime.h"
#include "shell/post_process_wiring.h"
#include "shell/state.h"

namespace quillory {
namespace {

constexpr std::string_view kTrayIconName = "tray-icon.png";
// Often enough that what one folder pass freed is back with the system soon
// after, rarely enough to cost nothing worth measuring.
constexpr auto kFreeMemoryReleasePeriod = std::chrono::minutes(1);

bool ensure_directory(const std::filesystem::path& dir) {
  std::error_code ec;
  if (std::filesystem::is_directory(dir, ec)) return true;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    std::fprintf(stderr, "Cannot create %s: %s\n", dir.c_str(), ec.message().c_str());
    return false;
  }
  return true;
}

void build_tray(Shell& shell) {
  const auto icon = shell.data_dir / kTrayIconName;
  if (!Tray::write_icon(icon, shell.context.default_icon, kIconSize)) return;
  shell.tray = Tray::create(shell.context.config.identifier, icon,
                            shell.context.config.product_name, {{"show", "Show"}, {"quit", "Quit"}},
                            [&shell](std::string_view id) { handle_tray_menu_event(shell, id); });
}

// The schema is brought up to date once at start, so the first command does
// not pay for it and a broken database shows in the log right away.
void open_database_once() {
  auto connection = initialize_database();
  if (!connection) {
    log_error(kLogSourceRoot, "Cannot open the database: " + connection.error().text());
    return;
  }
  if (auto closed = close_database(std::move(*connection)); !closed) {
    log_error(kLogSourceRoot, "Cannot close the database: " + closed.error().text());
  }
}

// Both local model files present: load the local text encoder now, so the
// first local search does not pay for it.
void load_local_encoder() {
  if (!local_model_files_exist()) return;
  if (auto loaded = initialize_local_embeddings(); loaded) {
    log_info(kLogSourceRoot, "Local embeddings initialized successfully");
  } else {
    log_info(kLogSourceRoot,
             "Failed to initialize local embeddings: " + loaded.error().display_message);
  }
}

}  // namespace

ShellOptions parse_shell_options(int argc, char** argv) {
  ShellOptions options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--automation") options.automation = true;
    if (arg == "--startup-probe") options.startup_probe = true;
  }
  return options;
}

std::filesystem::path local_data_dir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  if (xdg != nullptr && std::filesystem::path(xdg).is_absolute()) return xdg;
  const char* home = std::getenv("HOME");
  return std::filesystem::path(home != nullptr ? home : "/") / ".local" / "share";
}

bool setup_app(Shell& shell) {
  if (!ensure_directory(shell.data_dir) || !ensure_directory(shell.data_dir / "thumbnails")) {
    return false;
  }
  build_tray(shell);
  app_state();  // the shared AppData, in the state store from now on
  open_database_once();
  load_local_encoder();
  install_embeddings_post_process_steps();
  install_faces_post_process_steps();
  install_groups_post_process_steps();
  start_folder_tasks();
  release_free_memory_every(kFreeMemoryReleasePeriod);
  return true;
}

void exit_process(int status) {
  std::fflush(stdout);
  std::fflush(stderr);
  // Background tasks are never waited for; static destructors would race them.
  std::_Exit(status);
}

}  // namespace quillory
