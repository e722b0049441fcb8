// get_video_duration: the container's length as ffprobe reports it.
#include <sys/stat.h>

#include <charconv>
#include <cmath>
#include <limits>

#include "core/error.h"
#include "core/file_gone.h"
#include "core/utf8.h"
#include "platform/process/process.h"
#include "videos/detail/ffmpeg_tools.h"
#include "videos/frames.h"
#include "videos/detail/video_paths.h"

namespace quillory {
namespace {

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// For output that arrived but cannot be used. Failures to start ffprobe go through cannot_run,
// which gives other advice.
Error duration_error(const ContextMap& context, std::string_view failure, std::string_view dev) {
  return to_app_error(failure, "get_video_duration", context, dev, "Could not read video duration",
                      "Try a different file or re-encode the video");
}

}  // namespace

// Rounds up to whole seconds, so "12.04\n" gives 13 and "12.0" gives 12. The whole trimmed text
// must be a number: "N/A" or "12s" gives nullopt.
std::optional<std::int64_t> parse_duration_seconds(std::string_view text) {
  while (!text.empty() && is_space(text.front())) text.remove_prefix(1);
  while (!text.empty() && is_space(text.back())) text.remove_suffix(1);
  // from_chars accepts a leading minus but no plus. A lone "+" becomes empty here and is refused
  // below.
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  double value = 0;
  // from_chars ignores the locale that GTK sets, unlike strtod.
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  const double up = std::ceil(value);
  // from_chars also reads "nan" and "inf". Converting either to an integer is undefined, so NaN
  // becomes 0 and infinity is caught by the limits that follow.
  if (std::isnan(up)) return 0;
  // The bound is 2^63, one above the largest int64, because a double cannot hold that maximum
  // exactly. On the negative side -2^63 itself fits, so only smaller values are clamped.
  if (up >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (up < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return static_cast<std::int64_t>(up);
}

Result<std::int64_t> get_video_duration(std::string_view path) {
  const ContextMap context{{"path", std::string(path)}};
  auto cannot_run = [&](std::string_view failure) {
    return std::unexpected(to_app_error(failure, "get_video_duration", context,
                                        "Failed to run ffprobe", "Could not analyze video file",
                                        "Ensure FFprobe is available and try again"));
  };
  const std::string absolute = absolute_media_path(path);
  struct stat st;
  // Opening a FIFO could block ffprobe forever. A failed stat is let through, so that a missing
  // file is reported from ffprobe's own error text further down.
  if (::stat(absolute.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return cannot_run("Not a regular file");
  auto program = locate_tool("ffprobe");
  if (!program) return cannot_run("No such file or directory");
  // These options leave only the bare number on stdout, without section wrappers or a key, which
  // is what parse_duration_seconds expects.
  auto run = process::run_and_capture(
      *program, {"-v", "error", "-show_entries", "format=duration", "-of",
                 "default=noprint_wrappers=1:nokey=1", absolute});
  if (!run) return cannot_run(run.error());
  // The error text may quote a file name in any encoding, hence the lossy conversion. The number
  // on stdout is held to strict UTF-8 instead.
  if (!run->status.success())
    return std::unexpected(file_read_error(absolute, lossy_utf8(run->err), "get_video_duration",
                                           context, "ffprobe returned a non-zero status",
                                           "Could not read video duration",
                                           "Try a different file or re-encode the video"));
  if (!is_valid_utf8(run->out))
    return std::unexpected(
        duration_error(context, "invalid utf-8 sequence", "Invalid utf8 from ffprobe"));
  auto seconds = parse_duration_seconds(run->out);
  if (!seconds)
    return std::unexpected(duration_error(context, "invalid float literal", "Failed to parse duration"));
  return *seconds;
}

}  // namespace quillory
