// The shell's own commands: the log file and the update cycle.
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "core/log.h"
#include "core/paths.h"
#include "shell/command_rows.h"
#include "shell/detail/opener.h"
#include "shell/detail/plugins.h"
#include "shell/detail/updater.h"

namespace quillory {
namespace {

// Implements the log file and update commands and registers them together with the plugin commands
// the page calls. The update commands share one flag in AppState: hiding the notification sets it,
// and checking reads it before any network access. Each step that fails returns at once through
// this helper, which joins the underlying failure text, the command name and a message for the
// user, always with the retry-or-restart action. Plugin commands take another path, through a
// table of member pointers to the plugins of the current window.
Error fail(std::string_view failure, std::string_view method, std::string_view dev_message,
           std::string_view display_message) {
  return to_app_error(failure, method, {}, dev_message, display_message, kActionRetryOrRestart);
}

// Success means that the launcher was started, not that the log appeared on screen, because
// open_with_default_app does not wait for it.
Status open_log_file() {
  constexpr std::string_view kMethod = "open_log_file";
  const auto logs = app_data_dir() / "logs";
  std::error_code ec;
  // An existing directory is not an error here, so repeated calls pass; the error_code overload
  // reports failure through ec instead of throwing a filesystem error.
  std::filesystem::create_directories(logs, ec);
  if (ec) {
    return std::unexpected(
        fail(ec.message(), kMethod, "Failed to create log directory", "Unable to open log file"));
  }
  // The file itself is not looked for: the launcher may open an empty path.
  if (auto opened = open_with_default_app((logs / "app.log").string()); !opened) {
    return std::unexpected(
        fail(opened.error(), kMethod, "Failed to open log file", "Unable to open log file"));
  }
  return {};
}

// Reads the flag under the lock and lets go at once: no lock is held across
// the network check.
std::expected<bool, std::string> notification_hidden(AppState& state) {
  try {
    return state.lock()->update_notification_hidden;
  } catch (const std::system_error& e) {
    // The text becomes a std::string before the handler ends, so it outlives the exception that
    // owns it.
    return std::unexpected(e.what());
  }
}

// Answers true only when a check finds an update. A hidden notification and an empty endpoint list
// both give false without an error, so the page cannot tell them from being up to date.
Result<bool> check_for_app_updates(AppState& state) {
  constexpr std::string_view kMethod = "check_for_app_updates";
  constexpr std::string_view kDisplay = "Unable to check for updates";
  auto hidden = notification_hidden(state);
  if (!hidden) {
    return std::unexpected(fail(hidden.error(), kMethod, "Failed to acquire state lock", kDisplay));
  }
  if (*hidden) return false;
  // Without a release server there is nothing to check, and a check that
  // could only fail would greet every page load with an error dialog.
  UpdaterSettings settings = current_updater_settings();
  if (settings.endpoints.empty()) return false;
  // The settings are moved away here, so the endpoint test has to come before this line.
  auto updater = Updater::create(std::move(settings));
  if (!updater) {
    return std::unexpected(fail(updater.error(), kMethod, "Failed to get updater", kDisplay));
  }
  auto update = updater->check();
  if (!update) {
    return std::unexpected(fail(update.error(), kMethod, "Failed to check for updates", kDisplay));
  }
  // The outer result was tested above; the inner optional is empty when no update was found.
  return update->has_value();
}

// Runs a check of its own, because check_for_app_updates hands back only a bool and keeps no
// update. The hidden flag is not consulted, so an install can still be requested after the
// notification was hidden.
Status install_app_update() {
  constexpr std::string_view kMethod = "install_app_update";
  auto updater = Updater::create(current_updater_settings());
  if (!updater) {
    return std::unexpected(
        fail(updater.error(), kMethod, "Failed to get updater", "Unable to install update"));
  }
  auto update = updater->check();
  if (!update) {
    return std::unexpected(fail(update.error(), kMethod, "Failed to check for updates",
                                "Unable to check for updates"));
  }
  // Having nothing to install counts as success.
  if (!update->has_value()) return {};
  std::uint64_t downloaded = 0;
  // The double dereference unwraps the result and then the optional, which is valid only after the
  // two tests above.
  auto installed = updater->download_and_install(
      **update,
      [&](std::uint64_t chunk, std::optional<std::uint64_t> total) {
        // The callback gets the size of each chunk, so the running total is kept here: chunks of
        // 4096 and 1024 are logged as 4096 and then 5120.
        downloaded += chunk;
        log_info(kLogSourceRoot, download_progress_line(downloaded, total));
      },
      [] { log_info(kLogSourceRoot, "download finished"); });
  if (!installed) {
    return std::unexpected(
        fail(installed.error(), kMethod, "Failed to install update", "Unable to install update"));
  }
  return {};
}

// Once the flag is set, check_for_app_updates answers false before it builds an updater. Calling
// this again changes nothing.
Status hide_app_update_notification(AppState& state) {
  try {
    state.lock()->update_notification_hidden = true;
  } catch (const std::system_error& e) {
    return std::unexpected(fail(e.what(), "hide_app_update_notification",
                                "Failed to acquire state lock",
                                "Unable to hide update notification"));
  }
  return {};
}

using PluginCommand = void (ShellPlugins::*)(const PayloadJson& args, webview::IpcReply reply);

// The shell's own commands the page calls: every one the pages use, and
// nothing else (no file writes, opener, clipboard reader or window control).
constexpr std::pair<std::string_view, PluginCommand> kPluginCommands[] = {
    {"plugin:app|version", &ShellPlugins::version},
    {"plugin:dialog|ask", &ShellPlugins::ask},
    {"plugin:dialog|open", &ShellPlugins::open},
    {"plugin:event|listen", &ShellPlugins::listen},
    {"plugin:event|unlisten", &ShellPlugins::unlisten},
    {"plugin:fs|read_file", &ShellPlugins::read_file},
    {"plugin:menu|new", &ShellPlugins::menu_new},
    {"plugin:menu|popup", &ShellPlugins::menu_popup},
    {"plugin:path|resolve_directory", &ShellPlugins::resolve_directory},
};

}  // namespace

void register_commands_shell(CommandTable& table) {
  for (const auto& [name, command] : kPluginCommands) {
    // The member pointer is captured by value, because the loop's bindings are gone by the time
    // the page calls the command.
    table.add_shell_command(name, [command](const PayloadJson& args, ReplyFn reply) {
      // Looked up on every call, since the plugins exist only once the window is up and
      // registration does not depend on that.
      ShellPlugins* plugins = active_shell_plugins();
      if (plugins == nullptr) {
        return reply(webview::answer_with(false, Json("The window is not available")));
      }
      (plugins->*command)(args, std::move(reply));
    });
  }
  table.add(command_rows::open_log_file, open_log_file);
  table.add(command_rows::check_for_app_updates, check_for_app_updates);
  table.add(command_rows::install_app_update, install_app_update);
  table.add(command_rows::hide_app_update_notification, hide_app_update_notification);
}

}  // namespace quillory
