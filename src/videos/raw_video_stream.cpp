/*
 * Cuts ffmpeg's raw RGB output into frames, using the picture size that ffmpeg prints in its log.
 * feed_log has to see the output stream's line before feed_frames can do anything, since the raw
 * bytes carry no size or frame marks. Both accept chunks of any length: an unfinished log line and
 * a partly filled frame are kept between calls. Whole frames go to the sampler, which decides
 * which are kept.
 */
#include "videos/detail/raw_video_stream.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <limits>

namespace quillory {
namespace {

// A run of decimal digits at `pos` as a 32-bit number; advances pos.
std::optional<std::uint32_t> digits_at(std::string_view s, std::size_t& pos) {
  std::uint32_t value = 0;
  // A number too large for 32 bits is reported as an error here, so it is rejected and not
  // wrapped.
  auto [end, ec] = std::from_chars(s.data() + pos, s.data() + s.size(), value);
  if (ec != std::errc() || end == s.data() + pos) return std::nullopt;
  pos = static_cast<std::size_t>(end - s.data());
  return value;
}

}  // namespace

std::optional<FrameSize> parse_stream_size(std::string_view line) {
  // Tries each comma-separated field in turn. In "Video: rawvideo, rgb24, 640x360 [SAR 1:1]" the
  // field "rgb24" fails on its first letter and the next one gives 640 by 360.
  for (std::size_t at = line.find(", "); at != std::string_view::npos; at = line.find(", ", at + 1)) {
    std::size_t pos = at + 2;
    if (pos >= line.size() || line[pos] < '0' || line[pos] > '9') continue;
    auto width = digits_at(line, pos);
    if (!width || pos >= line.size() || line[pos] != 'x') continue;
    ++pos;
    if (pos >= line.size() || line[pos] < '0' || line[pos] > '9') continue;
    auto height = digits_at(line, pos);
    // Something must follow the height: a line that stops right after the digits may have been cut
    // short, so it is not accepted.
    if (!height || pos >= line.size()) continue;
    if (line[pos] == ' ' || line[pos] == ',' || line[pos] == '[') return FrameSize{*width, *height};
  }
  return std::nullopt;
}

void RawVideoStream::feed_log(std::span<const char> bytes) {
  for (char c : bytes) {
    // A carriage return ends a line as well, because ffmpeg redraws its progress line with it.
    if (c == '\n' || c == '\r') {
      take_log_line(pending_line_);
      pending_line_.clear();
    } else if (pending_line_.size() < 64 * 1024) {
      pending_line_.push_back(c);
    }
  }
}

// The input's streams are logged before the "Output #" heading and may have another size, so they
// are ignored. The first size found is final.
void RawVideoStream::take_log_line(std::string_view line) {
  if (size_) return;
  if (line.find("Output #") != std::string_view::npos) {
    in_output_section_ = true;
    return;
  }
  if (!in_output_section_) return;
  if (line.find("Stream #") == std::string_view::npos || line.find("Video:") == std::string_view::npos)
    return;
  size_ = parse_stream_size(line);
}

std::expected<void, std::string> RawVideoStream::feed_frames(std::span<const char> bytes) {
  if (!size_) return {};  // no size was ever announced: nothing can be cut
  // Worked out once, on the first bytes: 640 by 360 gives rows of 1920 bytes and frames of 691200.
  // A zero side is refused, as a frame of 0 bytes would never use up any input.
  if (frame_bytes_ == 0) {
    const std::uint64_t w = size_->width, h = size_->height;
    std::uint64_t row = 0, total = 0;
    if (w == 0 || h == 0 || __builtin_mul_overflow(w, std::uint64_t{3}, &row) ||
        __builtin_mul_overflow(row, h, &total) ||
        total > std::numeric_limits<std::size_t>::max())
      return std::unexpected(std::string("Invalid frame buffer"));
    frame_bytes_ = static_cast<std::size_t>(total);
  }
  while (!bytes.empty()) {
    // A frame is opened only when there are bytes for it, so a stream ending on a frame boundary
    // leaves none open. One cut off midway never reaches finish_frame and is not kept.
    if (!frame_open_) {
      try {
        target_ = sampler_.begin_frame(size_->width, size_->height, frame_bytes_);
      } catch (const std::bad_alloc&) {
        return std::unexpected(std::string("Invalid frame buffer"));
      }
      frame_open_ = true;
      filled_ = 0;
    }
    const std::size_t n = std::min(bytes.size(), frame_bytes_ - filled_);
    // A null target means the sampler skips this frame; its bytes are still counted to find where
    // the next one starts.
    if (target_ != nullptr) std::memcpy(target_->data() + filled_, bytes.data(), n);
    filled_ += n;
    bytes = bytes.subspan(n);
    if (filled_ == frame_bytes_) {
      sampler_.finish_frame();
      frame_open_ = false;
    }
  }
  return {};
}

}  // namespace quillory
