// Steps from the reply's text to the variant's file on disk.
#include <uuid/uuid.h>

#include <array>

#include "core/utf8.h"
#include "media/real_directory.h"
#include "media/staged_file.h"
#include "reimagine/detail/base64.h"
#include "reimagine/detail/texts.h"
#include "reimagine/detail/variant_store.h"

namespace quillory::reimagine_detail {
namespace {

std::string new_uuid_text() {
  uuid_t id;
  uuid_generate_random(id);
  std::array<char, 37> text{};
  uuid_unparse_lower(id, text.data());
  return std::string(text.data(), 36);
}

// The variant's folder, <folder>/_reimagines/<image id>, open: both must be
// real directories, so a link at either name never takes a variant out of
// the library.
Result<UniqueFd> variant_directory(const std::filesystem::path& folder_path, std::int64_t image_id,
                                   const ContextMap& context) {
  const auto refuse = [&](const FsFailure& failure) {
    return std::unexpected(to_app_error(failure.message, kMethod, context, kDirectoryFailed));
  };
  auto root = open_directory(folder_path);
  if (!root) return refuse(root.error());
  auto side = make_real_subdirectory(root->get(), kSideFolder);
  if (!side) return refuse(side.error());
  auto directory = make_real_subdirectory(side->get(), std::to_string(image_id));
  if (!directory) return refuse(directory.error());
  return std::move(*directory);
}

// Lossless WebP keeps every 8-bit layout exactly: grey is spread over RGB and
// grey with alpha over RGBA. Deeper samples cannot be stored without loss.
codec::CodecResult<std::vector<std::uint8_t>> lossless_webp(const codec::RasterImage& picture) {
  if (picture.bits_per_sample != 8) {
    return std::unexpected(std::to_string(picture.bits_per_sample) +
                           "-bit samples cannot be stored as WebP");
  }
  if (picture.channels == 1) return codec::encode_webp_lossless(codec::to_rgb8(picture));
  if (picture.channels == 2) return codec::encode_webp_lossless(codec::to_rgba8(picture));
  return codec::encode_webp_lossless(picture);
}

}  // namespace

Result<codec::RasterImage> decode_reply_picture(std::string_view base64_text,
                                                const ContextMap& context) {
  auto bytes = base64_decode(base64_text);
  if (!bytes) return std::unexpected(to_app_error(bytes.error(), kMethod, context, kBase64Failed));
  // A grey or grey-and-alpha reply is spread to RGB or RGBA for WebP while
  // it is held: that copy counts with the decode.
  codec::DecodeOptions options;
  options.reserved_bytes_per_pixel = 4;
  for (const codec::ImageFormat format : codec::kTrialOrder) {
    if (auto picture = codec::decode_image(*bytes, format, options)) return std::move(*picture);
  }
  return std::unexpected(to_app_error(std::string_view("no decoder accepts the bytes"), kMethod,
                                      context, kImageFailed));
}

Result<std::string> store_variant_file(const codec::RasterImage& picture,
                                       const std::filesystem::path& folder_path,
                                       std::int64_t image_id, const ContextMap& context) {
  auto directory = variant_directory(folder_path, image_id, context);
  if (!directory) return std::unexpected(directory.error());
  const auto shown = folder_path / kSideFolder / std::to_string(image_id);
  // Encoded before any file exists, so a picture WebP cannot hold leaves
  // nothing behind.
  auto webp = lossless_webp(picture);
  if (!webp) return std::unexpected(to_app_error(webp.error(), kMethod, context, kWriteWebpFailed));
  auto staged = StagedFile::create_in(directory->get(), shown);
  if (!staged) {
    return std::unexpected(to_app_error(staged.error(), kMethod, context, kCreateFileFailed));
  }
  if (auto written = staged->write_all(*webp); !written) {
    return std::unexpected(to_app_error(written.error(), kMethod, context, kWriteWebpFailed));
  }
  const auto target = shown / (new_uuid_text() + ".webp");
  if (auto placed = staged->publish(target); !placed) {
    return std::unexpected(to_app_error(placed.error(), kMethod, context, kCreateFileFailed));
  }
  return lossy_utf8(target.string());
}

}  // namespace quillory::reimagine_detail
