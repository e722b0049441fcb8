#include "embeddings/request_pictures_ahead.h"

#include <exception>

#include "embeddings/detail/request_picture_store.h"
#include "embeddings/service_client.h"
#include "images/new_image_decode.h"

namespace quillory {

void install_request_pictures_ahead() {
  using namespace embeddings_detail;
  NewImageDecodeUse use;
  // A picture that would only push out one the fill has yet to take is not
  // worth making.
  use.wants = [](const Image&) { return request_picture_store().has_room(); };
  use.minimum_size = request_decode_options(kRequestShortSide).minimum_size;
  use.take = [](const Image& image, const FileStamp& stamp, const codec::RasterImage& picture) {
    // A picture that cannot be made here is made (and its failure logged)
    // by the fill, as without this store.
    try {
      auto png = encode_request_png(picture, kRequestShortSide);
      if (png) request_picture_store().put(image, kRequestShortSide, stamp, std::move(*png));
    } catch (const std::exception&) {
      // Out of memory on one huge picture: the fill tries again on its own.
    }
  };
  set_new_image_decode_use(std::move(use));
}

}  // namespace quillory
