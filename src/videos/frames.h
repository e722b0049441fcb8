// Decoding videos into sampled frames, and reading their length.
//
// Both run the external ffmpeg and ffprobe programs as child processes
// (located by ffmpeg_tools.h) and block the calling thread until they end.
// read_video keeps at most kMaxVideoFrames frames whatever the video's length:
// frames beyond that are sampled as they arrive, so memory is bounded by 64
// full-size frames. Only regular files are handed to the tools, always by an
// absolute path, so a name starting with "-" is never read as an option and a
// FIFO cannot hang a scan.
//
// Thread-safety: any number of calls may run at once; each owns its children.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace quillory {

// One decoded picture: 8-bit RGB, rows top to bottom, no padding.
struct VideoFrame {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgb;  // width * height * 3 bytes
};

inline constexpr std::size_t kMaxVideoFrames = 64;

// One frame per 5 seconds (or the first frame when that yields none); more
// than 64 are reduced to a uniform random 64 in random order, else time order.
// A file ffmpeg cannot decode, or that is missing or not a regular file,
// yields an empty list, not an error.
Result<std::vector<VideoFrame>> read_video(std::string_view path);

// The container's length in whole seconds, rounded up.
Result<std::int64_t> get_video_duration(std::string_view path);

// ffprobe's answer: trimmed, parsed as a double, rounded up and saturated to
// the 64-bit range (NaN is 0). nullopt when the text is not a number.
std::optional<std::int64_t> parse_duration_seconds(std::string_view text);

}  // namespace quillory
