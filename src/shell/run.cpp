// Program start-up, in order: the application context (on its own thread),
// the toolkit, the data directory and its single-instance lock, logging, the
// window "main", the set-up step, then the event loop until "Quit".
#include "shell/run.h"

#include <cstdio>

#include "core/log.h"
#include "core/paths.h"
#include "platform/log_sink/log_sink.h"
#include "platform/runtime/runtime.h"
#include "platform/webview/main_loop.h"
#include "platform/webview/single_instance.h"
#include "shell/detail/setup.h"

namespace quillory {
namespace {

// The platform layer's reports, as the shell's own log lines.
void log_platform_reports() {
  platform_log::set_log_sink([](platform_log::Level level, std::string_view message) {
    const LogLevel as = level == platform_log::Level::error  ? LogLevel::error
                        : level == platform_log::Level::warn ? LogLevel::warn
                                                             : LogLevel::info;
    log_record(as, kLogSourceRoot, message);
  });
}

}  // namespace

int run(int argc, char** argv) {
  map_large_allocations_apart();
  log_platform_reports();
  Shell shell;
  shell.options = parse_shell_options(argc, argv);

  auto context = build_context_on_large_stack();
  if (!context) {
    std::fprintf(stderr, "%s\n", context.error().c_str());
    return 101;
  }
  shell.context = std::move(*context);

  std::string failure;
  if (!webview::init_toolkit(argc, argv, failure)) {
    std::fprintf(stderr, "%s\n", failure.c_str());
    return 101;
  }

  shell.data_dir = local_data_dir() / shell.context.config.identifier;
  std::error_code ec;
  std::filesystem::create_directories(shell.data_dir, ec);
  auto instance = webview::SingleInstance::acquire(shell.data_dir);
  if (!instance) {
    std::fprintf(stderr, "%s\n", instance.error().c_str());
    return 101;
  }
  // Another instance owns this data directory and has been asked to show
  // its window.
  if ((*instance)->role() == webview::SingleInstance::Role::secondary) return 0;
  // The window's file scope reads the folders table when it is made: the
  // database must be looked for here by then, not under the working directory.
  set_app_data_dir(shell.data_dir);

  if (auto logging = init_file_logging(shell.data_dir / "logs", shell.context.config.product_name);
      !logging) {
    std::fprintf(stderr, "%s\n", logging.error().c_str());
    return 101;
  }

  create_main_window(shell);
  if (!setup_app(shell)) return 101;
  (*instance)->listen([&shell] { shell.window->show(); });

  webview::run_main_loop();
  exit_process(0);
}

}  // namespace quillory
