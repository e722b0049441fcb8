#include "images/new_image_decode.h"

#include <algorithm>
#include <mutex>

#include "images/decode.h"
#include "images/detail/thumbnail_making.h"
#include "images/thumbnails.h"
#include "platform/image_codec/jpeg_scale.h"
#include "platform/runtime/immortal.h"

namespace quillory {
namespace {

// Indexing threads may still read the use while the process exits.
struct Installed {
  std::mutex mutex;
  NewImageDecodeUse use;
};

Installed& installed() {
  static Immortal<Installed> instance;
  return instance.get();
}

NewImageDecodeUse current_use() {
  std::lock_guard lock(installed().mutex);
  return installed().use;
}

codec::Size stored_size(const codec::RasterImage& picture) {
  return {picture.source_width, picture.source_height};
}

// Whether `decoded` is what a decode of the same file under `options` gives.
bool decoded_as(const DecodedFile& decoded, const codec::DecodeOptions& options) {
  if (decoded.format != codec::ImageFormat::jpeg) return true;
  const codec::Size own = codec::jpeg_decoded_size(stored_size(decoded.picture), options);
  return own == codec::Size{decoded.picture.width, decoded.picture.height};
}

}  // namespace

void set_new_image_decode_use(NewImageDecodeUse use) {
  std::lock_guard lock(installed().mutex);
  installed().use = std::move(use);
}

Result<std::string> make_new_image_thumbnail(const Image& image) {
  const NewImageDecodeUse use = current_use();
  const std::string path = get_image_thumbnail_path(image);
  if (!use.take || !use.minimum_size || images_detail::thumbnail_exists(path) ||
      (use.wants && !use.wants(image))) {
    return make_image_thumbnail(image);
  }
  // Taken before the read, so a change during the read shows as a change.
  const auto stamp = read_file_stamp(image.path);
  if (!stamp) return make_image_thumbnail(image);

  const codec::DecodeOptions for_thumbnail = images_detail::thumbnail_decode_options();
  codec::DecodeOptions for_use;
  for_use.minimum_size = use.minimum_size;
  codec::DecodeOptions for_both;
  for_both.minimum_size = [&](codec::Size stored) {
    const codec::Size a = for_thumbnail.minimum_size(stored);
    const codec::Size b = use.minimum_size(stored);
    return codec::Size{std::max(a.width, b.width), std::max(a.height, b.height)};
  };
  {
    auto decoded = read_image_and_format(image.path, for_both);
    if (!decoded) return std::unexpected(decoded.error());
    if (decoded_as(*decoded, for_use)) use.take(image, *stamp, decoded->picture);
    if (decoded_as(*decoded, for_thumbnail)) {
      return images_detail::save_thumbnail(image, path, std::move(decoded->picture));
    }
  }  // the shared decode is let go before the thumbnail's own
  return make_image_thumbnail(image);
}

}  // namespace quillory
