/*
 * Keeps a bounded uniform sample of a stream of unknown length (reservoir sampling). The caller
 * pairs each begin_frame with a finish_frame, also when begin_frame returned null, because the
 * count that sets the odds advances only in finish_frame.
 */
#include "videos/detail/frame_sampler.h"

#include <algorithm>

namespace quillory {

FrameSampler::FrameSampler(std::size_t capacity, std::uint64_t seed)
    : capacity_(capacity), rng_(seed) {}

std::vector<std::uint8_t>* FrameSampler::begin_frame(std::uint32_t width, std::uint32_t height,
                                                     std::size_t bytes) {
  if (seen_ < capacity_) {
    target_ = kept_.size();
  } else {
    // Both bounds are inclusive: with capacity 64 and 64 frames seen, the draw is one of 0 to 64,
    // so the 65th frame is kept with odds 64 in 65.
    std::uniform_int_distribution<std::size_t> pick(0, seen_);
    target_ = pick(rng_);
    if (target_ >= capacity_) {
      target_ = kSkip;
      return nullptr;
    }
  }
  spare_.width = width;
  spare_.height = height;
  spare_.rgb.resize(bytes);
  return &spare_.rgb;
}

void FrameSampler::finish_frame() {
  ++seen_;
  if (target_ == kSkip) return;
  if (target_ == kept_.size()) {
    kept_.push_back(std::move(spare_));
    spare_ = VideoFrame{};
  } else {
    // The replaced frame's buffer becomes the next spare: no reallocation.
    std::swap(kept_[target_], spare_);
  }
}

// Ends the sampling: seen_ is not reset, so no frame may be begun afterwards. Without overflow the
// frames are still in arrival order and stay so.
std::vector<VideoFrame> FrameSampler::take() {
  if (seen_ > capacity_) std::shuffle(kept_.begin(), kept_.end(), rng_);
  spare_ = VideoFrame{};
  return std::move(kept_);
}

}  // namespace quillory
