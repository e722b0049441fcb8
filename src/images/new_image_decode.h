// One decode for a new image's thumbnail and for what a higher subsystem
// makes from the same pixels soon after.
//
// Indexing a new image decodes it for its thumbnail. A subsystem above the
// image catalogue that will need the file's pixels next (the AI service's
// request pictures) installs a use here at start-up, so the file is decoded
// once, at the DCT scale that covers both minimum sizes. The use receives
// that decode only when it is exactly the decode it would make on its own,
// and the thumbnail is made from it on the same condition; so no output
// depends on whether a use is installed. Only a JPEG honours a smaller
// scale: one whose two scales differ is decoded a second time, at the
// thumbnail's (the cheaper) scale. Other formats are decoded once.
//
// Thread-safety: install before indexing starts (or between tests); `take`
// runs on the indexing threads, many at once, and must not throw.
#pragma once

#include <functional>

#include "core/error.h"
#include "core/types.h"
#include "media/file_stamp.h"
#include "platform/image_codec/image_codec.h"

namespace quillory {

struct NewImageDecodeUse {
  // Asked before the decode: whether the use wants this image at all (a use
  // with no room left says no, and the image is decoded for its thumbnail
  // alone, as without a use). Unset: always.
  std::function<bool(const Image& image)> wants;
  // Given the full upright size, the smallest decoded size the use works from.
  std::function<codec::Size(codec::Size stored)> minimum_size;
  // The new image's row, the stamp its file had before it was read, and the
  // decode, upright (its full size in source_width/source_height).
  std::function<void(const Image& image, const FileStamp& stamp, const codec::RasterImage& picture)>
      take;
};

// Replaces the installed use; an empty one turns the sharing off.
void set_new_image_decode_use(NewImageDecodeUse use);

// make_image_thumbnail for an image just indexed, also handing its decode
// to the installed use. A thumbnail already in place is left alone and
// nothing is decoded.
Result<std::string> make_new_image_thumbnail(const Image& image);

}  // namespace quillory
