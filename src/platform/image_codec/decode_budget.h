// Telling a decode failure of an image too large for the pixel budget from
// one of corrupt or foreign bytes, so that callers can say which it was.
//
// Thread-safety: reentrant.
#pragma once

#include <string_view>

namespace quillory::codec {

// Whether `failure` (a decode_image failure text) is the pixel budget's
// refusal of a well-formed image that is too large to decode.
bool exceeds_decode_budget(std::string_view failure);

}  // namespace quillory::codec
