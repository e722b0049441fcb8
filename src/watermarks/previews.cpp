// Previews: a design drawn at full size on one image file, answered as JPEG
// bytes. The image work runs as one job on the blocking pool; the calling
// command task waits for it.
#include <exception>
#include <filesystem>

#include "platform/runtime/runtime.h"
#include "watermarks/watermarks.h"

namespace quillory {
namespace {

constexpr int kPreviewQuality = 75;

// Decodes by the file name's extension only, composites and encodes.
Result<std::vector<std::uint8_t>> preview_job(std::string_view method,
                                              const std::string& image_path,
                                              const Watermark& design, const ContextMap& context) {
  const std::string extension = std::filesystem::path(image_path).extension().string();
  const auto format =
      codec::format_from_extension(extension.empty() ? extension : extension.substr(1));
  codec::CodecResult<codec::RasterImage> decoded =
      format ? codec::decode_image_file(image_path, *format, marked_picture_decode_options())
             : std::unexpected(std::string("the file name has no supported image extension"));
  if (!decoded) {
    return std::unexpected(to_app_error(decoded.error(), method, context, "Failed to open image",
                                        "Unable to load preview image", "Please try again"));
  }
  auto composited = apply_watermark(*decoded, design);
  decoded = {};  // the source is not needed for encoding: lowers the peak
  if (!composited) return std::unexpected(composited.error());
  auto encoded = codec::encode_jpeg(codec::to_rgb8(std::move(*composited)), kPreviewQuality);
  if (!encoded) {
    return std::unexpected(to_app_error(encoded.error(), method, context,
                                        "Failed to encode preview", "Unable to generate preview",
                                        "Please try again"));
  }
  return std::move(*encoded);
}

// Runs the job on the blocking pool; a job that ends without a result (it
// threw, or could not be run) is the "Task failed" answer.
template <class Job>
Result<std::vector<std::uint8_t>> await_job(std::string_view method, Job job) {
  std::string failure;
  try {
    return run_blocking(std::move(job));
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "unknown failure";
  }
  return std::unexpected(to_app_error(failure, method, {}, "Task failed",
                                      "Preview generation failed", "Please try again"));
}

}  // namespace

Result<std::vector<std::uint8_t>> generate_watermark_preview(const std::string& image_path,
                                                             std::int64_t watermark_id) {
  constexpr std::string_view kMethod = "generate_watermark_preview";
  auto design = get_watermark(watermark_id);
  if (!design) return std::unexpected(design.error());
  return await_job(kMethod, [image_path, design = std::move(*design), watermark_id] {
    const ContextMap context{{"image_path", image_path},
                             {"watermark_id", std::to_string(watermark_id)}};
    return preview_job(kMethod, image_path, design, context);
  });
}

Result<std::vector<std::uint8_t>> generate_watermark_preview_from_input(
    const std::string& image_path, const CreateWatermarkInput& input) {
  constexpr std::string_view kMethod = "generate_watermark_preview_from_input";
  return await_job(kMethod, [image_path, input] {
    Watermark design;
    static_cast<CreateWatermarkInput&>(design) = input;
    design.id = 0;
    return preview_job(kMethod, image_path, design, {{"image_path", image_path}});
  });
}

}  // namespace quillory
