// Where ffmpeg and ffprobe come from.
//
// Each run looks for the tool in the tools directory (the program's own
// directory unless set otherwise) and then along $PATH, always as an absolute
// path: a bare name would make posix_spawn run whatever lies in the current
// directory. When ffmpeg is missing, ensure_ffmpeg installs a static build
// into the tools directory from the configured download location, verified
// against the configured SHA-256 digest; an archive whose digest does not
// match is deleted and nothing from it runs. The installation is tried at most
// once per run of the program, and concurrent callers share that one attempt.
//
// Thread-safety: every function may be called from any thread; the setters
// are meant for start-up and tests.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace quillory {

// The directory searched first and installed into.
std::filesystem::path ffmpeg_tools_dir();
void set_ffmpeg_tools_dir(std::filesystem::path dir);

// Absolute path of `ffmpeg` or `ffprobe`, or nullopt when neither the tools
// directory nor $PATH has it.
std::optional<std::filesystem::path> locate_tool(std::string_view name);

// `ffmpeg -version` starts and exits with status 0.
bool is_ffmpeg_available();

// Saves the resource at `url` into the file `destination`.
using Downloader = std::function<std::expected<void, std::string>(
    const std::string& url, const std::filesystem::path& destination)>;

struct FfmpegInstallSettings {
  std::string url;              // an xz tar of a static build
  std::string sha256;           // expected digest, lowercase hex
  std::filesystem::path target;  // where ffmpeg and ffprobe are placed
  Downloader download;
};

// The build's configured location and digest, the tools directory and the
// HTTP download.
FfmpegInstallSettings default_install_settings();
// Replaces what ensure_ffmpeg uses; tests point it at a loopback server.
void set_install_settings(FfmpegInstallSettings settings);

// One installation attempt: download, verify, unpack only `ffmpeg` and
// `ffprobe` as regular files into the target, check that ffmpeg now runs.
// The reason of a failure is returned as text.
std::expected<void, std::string> install_ffmpeg(const FfmpegInstallSettings& settings);

// The check at the start of every decoding: when ffmpeg is not available,
// install it (once per run). A failed installation is logged under "setup" and
// otherwise ignored.
void ensure_ffmpeg();

// Forgets that an installation was attempted (tests only).
void reset_install_attempt_for_testing();

}  // namespace quillory
