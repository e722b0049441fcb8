// Which DCT scale a JPEG decode picks, without decoding.
//
// Two callers that want the same file at different minimum sizes can share
// one decode only when both minimums lead to the same scale; otherwise the
// pixels differ (a 1/2 decode shrunk is not the 1/4 decode). This answers
// that question from the stored size alone.
//
// Thread-safety: pure function.
#pragma once

#include "platform/image_codec/image_codec.h"

namespace quillory::codec {

// The size decode_image gives a JPEG whose full upright size is `upright`
// under `options` (the scale is chosen on upright sizes, so the orientation
// needs no knowing here).
Size jpeg_decoded_size(Size upright, const DecodeOptions& options);

}  // namespace quillory::codec
