// Locating ffmpeg/ffprobe and making sure ffmpeg is there before decoding.
#include "videos/detail/ffmpeg_tools.h"

#include <mutex>

#include "core/error.h"
#include "core/paths.h"
#include "platform/process/process.h"

namespace quillory {
namespace {

// Guards both overrides below. Being a function-local static, it is built on first use, so a call
// made during another unit's static initialisation still finds it ready.
std::mutex& settings_mutex() {
  static std::mutex m;
  return m;
}
std::optional<std::filesystem::path>& tools_dir_override() {
  static std::optional<std::filesystem::path> dir;
  return dir;
}
std::optional<FfmpegInstallSettings>& install_settings_override() {
  static std::optional<FfmpegInstallSettings> settings;
  return settings;
}

// Has its own mutex because that one stays locked for a whole download, while the settings mutex
// is only held for short copies.
struct InstallAttempt {
  std::mutex mutex;
  bool attempted = false;
};
InstallAttempt& install_attempt() {
  static InstallAttempt attempt;
  return attempt;
}

}  // namespace

// The override is copied out under the lock, so a later set_ffmpeg_tools_dir cannot change what a
// caller already holds.
std::filesystem::path ffmpeg_tools_dir() {
  {
    std::lock_guard lock(settings_mutex());
    if (tools_dir_override()) return *tools_dir_override();
  }
  return executable_dir();
}

void set_ffmpeg_tools_dir(std::filesystem::path dir) {
  std::lock_guard lock(settings_mutex());
  tools_dir_override() = std::move(dir);
}

// A copy in the tools directory wins over one on PATH.
std::optional<std::filesystem::path> locate_tool(std::string_view name) {
  if (auto beside = process::find_in_dir(ffmpeg_tools_dir(), name)) return beside;
  return process::find_in_path(name);
}

// Runs the program with -version instead of just looking for the file, so a binary that is present
// but cannot start, or exits with failure, counts as missing.
bool is_ffmpeg_available() {
  auto program = locate_tool("ffmpeg");
  if (!program) return false;
  auto child = process::Child::spawn({*program, {"-version"}});
  if (!child) return false;
  auto status = child->wait();
  return status && status->success();
}

void set_install_settings(FfmpegInstallSettings settings) {
  std::lock_guard lock(settings_mutex());
  install_settings_override() = std::move(settings);
}

void ensure_ffmpeg() {
  if (is_ffmpeg_available()) return;
  // Copied so that the settings mutex is free again before the installation starts.
  std::optional<FfmpegInstallSettings> chosen;
  {
    std::lock_guard lock(settings_mutex());
    chosen = install_settings_override();
  }
  const FfmpegInstallSettings settings = chosen ? *chosen : default_install_settings();

  // Callers that find ffmpeg missing together wait for one attempt; a failed
  // attempt is not repeated until the program restarts.
  InstallAttempt& attempt = install_attempt();
  std::lock_guard lock(attempt.mutex);
  if (attempt.attempted) return;
  // Set before the outcome is known, so a failure uses up the attempt just as a success does.
  attempt.attempted = true;
  // The function returns nothing, so a caller coming back from here cannot assume that ffmpeg
  // exists.
  if (auto installed = install_ffmpeg(settings); !installed) {
    to_app_error(installed.error(), "setup", {}, "Failed to download ffmpeg",
                 "Unable to download ffmpeg", kActionRetryOrRestart);
  }
}

void reset_install_attempt_for_testing() {
  std::lock_guard lock(install_attempt().mutex);
  install_attempt().attempted = false;
}

}  // namespace quillory
