/*
 * Turns a path into pixels by loading the file into memory once and running decoders over that
 * buffer until one accepts it. read_image_and_format does the work and reports the format that
 * succeeded; read_image wraps it for callers who need only the picture. Failure has three
 * outcomes, each with its own texts: the file could not be read, the picture exceeds the pixel
 * budget, or no decoder recognised the bytes.
 */
#include "images/decode.h"

#include <filesystem>
#include <optional>

#include "core/file_gone.h"
#include "platform/image_codec/decode_budget.h"

namespace quillory {

Result<DecodedFile> read_image_and_format(const std::string& path,
                                          const codec::DecodeOptions& options) {
  const ContextMap context{{"path", path}};
  // One read serves both attempts: by extension, then by trial.
  auto bytes = codec::read_regular_file(path, codec::kDecodeBudgetBytes);
  if (!bytes) {
    return std::unexpected(file_read_error(path, bytes.error(), "read_image", context,
                                           "Failed to read image file", "Could not open image",
                                           "Please check if the file exists and try again"));
  }
  // extension() keeps the dot, so "a.png" gives ".png" and then "png". A name without one stays
  // empty.
  std::string extension = std::filesystem::path(path).extension().string();
  if (!extension.empty()) extension.erase(0, 1);
  const auto named = codec::format_from_extension(extension);
  // A decoder that read the image's size and refused it for the pixel
  // budget: the file is too large to open, not corrupt.
  std::string too_large;
  const auto attempt = [&](codec::ImageFormat format) -> std::optional<DecodedFile> {
    auto image = codec::decode_image(*bytes, format, options);
    if (image) return DecodedFile{std::move(*image), format};
    // Only the first budget refusal is kept, so later decoders rejecting the same bytes as foreign
    // cannot hide it.
    if (too_large.empty() && codec::exceeds_decode_budget(image.error())) too_large = image.error();
    return std::nullopt;
  };
  if (named) {
    if (auto image = attempt(*named)) return std::move(*image);
  }
  for (const codec::ImageFormat format : codec::kTrialOrder) {
    if (named && format == *named) continue;  // already failed on these bytes
    if (auto image = attempt(format)) return std::move(*image);
  }
  // Checked only after every attempt, because a later decoder that succeeds returns first and
  // makes the earlier refusal irrelevant.
  if (!too_large.empty()) return std::unexpected(image_too_large_error(path, too_large));
  return std::unexpected(
      to_app_error(std::string_view("Unsupported or corrupted image format"), "read_image", context,
                   "Could not decode image", "Could not decode image",
                   "Please ensure the file is a valid (JPEG, PNG, WebP, GIF, BMP or TIFF) image"));
}

Error image_too_large_error(const std::string& path, std::string_view failure) {
  return to_app_error(failure, "read_image", ContextMap{{"path", path}},
                      "Image is too large to decode", "The image is too large to open",
                      "Please use an image with fewer pixels");
}

Result<codec::RasterImage> read_image(const std::string& path,
                                      const codec::DecodeOptions& options) {
  auto decoded = read_image_and_format(path, options);
  if (!decoded) return std::unexpected(decoded.error());
  // Moved because picture is a member of a local result: returning it plainly would copy the whole
  // pixel buffer.
  return std::move(decoded->picture);
}

}  // namespace quillory
