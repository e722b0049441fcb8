// Turning ffmpeg's two output streams into frames.
//
// ffmpeg writes "rgb24" frames back to back on stdout with no framing; their
// size is only stated in its log, on the first stream line after "Output #0"
// (", 320x240 [SAR ..." or ", 320x240, ..."). The log is parsed line by line
// (lines end in \n or \r: progress reports use \r) and frames are cut from
// stdout once the size is known; until then stdout is left unread. A short
// final frame is dropped.
//
// Thread-safety: one stream per decoding run.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "videos/detail/frame_sampler.h"

namespace quillory {

struct FrameSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const FrameSize&) const = default;
};

// The size on a stream line, by the first ", WxH" followed by a blank, comma
// or "[". nullopt when the line has none.
std::optional<FrameSize> parse_stream_size(std::string_view line);

class RawVideoStream {
 public:
  explicit RawVideoStream(FrameSampler& sampler) : sampler_(sampler) {}

  void feed_log(std::span<const char> bytes);
  bool size_known() const { return size_.has_value(); }
  // Fails with "Invalid frame buffer" when the announced size cannot describe
  // a frame (zero or overflowing byte count).
  std::expected<void, std::string> feed_frames(std::span<const char> bytes);

 private:
  void take_log_line(std::string_view line);

  FrameSampler& sampler_;
  std::string pending_line_;
  bool in_output_section_ = false;
  std::optional<FrameSize> size_;
  std::size_t frame_bytes_ = 0;
  std::size_t filled_ = 0;  // bytes of the current frame received so far
  std::vector<std::uint8_t>* target_ = nullptr;
  bool frame_open_ = false;
};

}  // namespace quillory
