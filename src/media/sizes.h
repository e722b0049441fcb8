// The size rules of thumbnails, optimised files and clipboard copies.
//
// Each rule is computed in single precision exactly as it is defined (a side
// is truncated toward zero and saturated into 32 bits), so 4000x3000 gives a
// 341x256 thumbnail and 1921x1000 fits 1920 as 1920x999. A computed side is
// then raised to at least 1, so extreme aspect ratios never ask for an empty
// image; callers refuse sides beyond their encoder before allocating.
//
// Thread-safety: pure functions.
#pragma once

#include <cstdint>

#include "platform/image_codec/image_codec.h"

namespace quillory {

inline constexpr float kThumbnailShortSide = 256.0f;
inline constexpr std::uint32_t kClipboardLongSide = 1280;

// Truncation toward zero into 32 bits: NaN and negatives give 0, values past
// the range give its maximum.
std::uint32_t saturate_to_u32(float value);

// The shorter side becomes 256 and the longer follows the aspect ratio;
// smaller images are enlarged.
codec::Size thumbnail_size(codec::Size image);

// Shrinks so that the longer side becomes `limit` when either side exceeds
// it; an image that fits keeps its size, and nothing is ever enlarged. A
// limit of 0 means none.
codec::Size fit_within(codec::Size image, std::uint32_t limit);

}  // namespace quillory
