// The two export commands: the job on the blocking pool, then the opener.
#include <exception>

#include "collections/collections.h"
#include "collections/detail/export_job.h"
#include "platform/process/process.h"
#include "platform/runtime/runtime.h"
#include "watermarks/watermarks.h"

namespace quillory {
namespace {

using collections_detail::ImageMark;

constexpr ErrorTexts kTaskFailed{"Task failed", "Export failed", "Please try again"};

// Hands the folder to the desktop's file manager without waiting for it.
std::expected<void, std::string> open_folder(const std::filesystem::path& folder) {
  const auto launcher = process::find_in_path("xdg-open");
  if (!launcher) return std::unexpected("no xdg-open on the search path");
  return process::spawn_detached(*launcher, {folder.string()});
}

Status materialize(ExportKind kind, std::int64_t owner_id, std::optional<std::int64_t> watermark_id,
                   const ErrorTexts& open_failed) {
  const std::string_view method =
      kind == ExportKind::collection ? "materialize_collection" : "materialize_group";
  ImageMark mark;
  if (watermark_id) {
    // Read before the job starts: an unknown design changes nothing on disk.
    auto design = get_watermark(*watermark_id);
    if (!design) return std::unexpected(design.error());
    // The job marks its images one after another on one thread; the painter
    // builds the design's tile once per size instead of once per image.
    mark = [painter = WatermarkPainter(std::move(*design))](
               const codec::RasterImage& image) mutable { return painter.apply(image); };
  }
  Result<std::filesystem::path> target = std::unexpected(Error{});
  try {
    target = run_blocking(
        [&] { return collections_detail::materialize_to_folder(kind, owner_id, mark); });
  } catch (const std::exception& e) {
    return std::unexpected(to_app_error(std::string_view(e.what()), method, {}, kTaskFailed));
  } catch (...) {
    return std::unexpected(
        to_app_error(std::string_view("unknown failure"), method, {}, kTaskFailed));
  }
  if (!target) return std::unexpected(target.error());
  if (auto opened = open_folder(*target); !opened) {
    return std::unexpected(to_app_error(opened.error(), method, {}, open_failed));
  }
  return {};
}

}  // namespace

Status materialize_collection(std::int64_t collection_id,
                              std::optional<std::int64_t> watermark_id) {
  return materialize(ExportKind::collection, collection_id, watermark_id,
                     {"Failed to open collection folder", "Unable to open collection folder",
                      kActionRetryOrRestart});
}

Status materialize_group(std::int64_t group_id, std::optional<std::int64_t> watermark_id) {
  return materialize(
      ExportKind::group, group_id, watermark_id,
      {"Failed to open group folder", "Unable to open group folder", kActionRetryOrRestart});
}

}  // namespace quillory
