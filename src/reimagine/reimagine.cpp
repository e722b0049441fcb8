// The reimagine command: source lookups, the request picture, the service
// exchange, then the variant's file and row.
#include "reimagine/reimagine.h"

#include "core/api.h"
#include "folders/folder_store.h"
#include "images/decode.h"
#include "images/lookups.h"
#include "reimagine/detail/request_picture.h"
#include "reimagine/detail/service_call.h"
#include "reimagine/detail/variant_store.h"

namespace quillory {

using namespace reimagine_detail;

namespace {

// Every value is text, so image_id 7 is held as "7" and rewrite as "true" or "false"; reimagine
// passes this one map to each later step that builds an error from it.
ContextMap request_context(const ReimagineRequest& request) {
  return {{"prompt", request.prompt},
          {"input_image_path", request.input_image_path},
          {"image_id", std::to_string(request.image_id)},
          {"rewrite", request.rewrite ? "true" : "false"}};
}

// The decoded picture is local, so its pixels are released on return, before the wait for the
// service begins.
Result<GetReimagineBody> request_body(const ReimagineRequest& request, const ContextMap& context) {
  auto picture = read_image(request.input_image_path, request_decode_options());
  if (!picture) return std::unexpected(picture.error());
  auto image_bytes = encode_request_picture(*picture, context);
  if (!image_bytes) return std::unexpected(image_bytes.error());
  return GetReimagineBody{std::move(*image_bytes), request.prompt, request.rewrite,
                          request.aspect_ratio};
}

}  // namespace

Result<std::string> reimagine(const ReimagineRequest& request) {
  const ContextMap context = request_context(request);
  // Both lookups run before the picture is read or sent, so an image or folder that cannot be
  // found costs no request.
  auto image = get_image_by_id(request.image_id);
  if (!image) return std::unexpected(image.error());
  auto folder = get_folder(image->folder_id);
  if (!folder) return std::unexpected(folder.error());

  auto body = request_body(request, context);
  if (!body) return std::unexpected(body.error());
  auto reply = request_variant(*body, context);
  if (!reply) return std::unexpected(reply.error());
  // Decoding comes before storing, so a reply that is no readable picture creates neither
  // directory nor file.
  auto picture = decode_reply_picture(reply->image, context);
  if (!picture) return std::unexpected(picture.error());

  auto path = store_variant_file(*picture, folder->path, image->id, context);
  if (!path) return std::unexpected(path.error());
  // The row holds the path that storing returned, so the file has to come first.
  if (auto recorded = record_variant(image->id, reply->prompt, *path, context); !recorded) {
    return std::unexpected(recorded.error());
  }
  // The string lives inside the result object, so without the move it would be copied.
  return std::move(*path);
}

}  // namespace quillory
