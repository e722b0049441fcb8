// Keeping a bounded uniform sample of frames while a decoder streams them.
//
// Reservoir sampling: the first `capacity` frames are kept; frame i (0-based)
// beyond that replaces a random kept one with probability capacity / (i + 1).
// When more than `capacity` frames were seen, the kept ones are shuffled, so
// the result is a uniform random choice in uniform random order; otherwise it
// is every frame in arrival order. A frame that is not kept is never stored,
// and a replacement is written into a spare buffer first, so an unfinished
// frame never damages a kept one.
//
// Thread-safety: one sampler per decoding run.
#pragma once

#include <cstdint>
#include <random>
#include <vector>

#include "videos/frames.h"

namespace quillory {

class FrameSampler {
 public:
  FrameSampler(std::size_t capacity, std::uint64_t seed);

  // Starts the next frame. Returns the buffer its bytes go into (sized to
  // `bytes`), or nullptr when this frame is not kept.
  std::vector<std::uint8_t>* begin_frame(std::uint32_t width, std::uint32_t height,
                                         std::size_t bytes);
  // The frame begun last is complete.
  void finish_frame();
  std::size_t frames_seen() const { return seen_; }
  std::vector<VideoFrame> take();

 private:
  std::size_t capacity_;
  std::mt19937_64 rng_;
  std::vector<VideoFrame> kept_;
  VideoFrame spare_;
  std::size_t seen_ = 0;
  // Slot the frame in progress goes to: kept_.size() to append, a smaller
  // index to replace, kSkip when dropped.
  std::size_t target_ = 0;
  static constexpr std::size_t kSkip = static_cast<std::size_t>(-1);
};

}  // namespace quillory
