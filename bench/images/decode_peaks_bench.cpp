// Peak memory of every step that decodes a picture, one step per process:
//
//   bench_decode_peaks make-grey-png FILE SIDE   writes a black grey PNG
//   bench_decode_peaks STEP PICTURE WORKDIR      runs STEP on PICTURE once
//
// and prints "STEP peak_mb=... cpu_s=... outcome=...": the process's VmHWM
// after the step (every step starts from the same small program, so the
// figures compare directly) and the CPU time of the step, all threads. decode_peaks.sh runs each
// step of two builds side by side on the same picture.
//
// Steps: indexing (hash, row, thumbnail and the request picture made from
// the same decode), fill_request (the service's request picture from its
// own decode), reimagine_request, clipboard, preview, export (watermarked),
// optimisation.
#include <png.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "collections/collections.h"
#include "collections/detail/export_job.h"
#include "core/db.h"
#include "core/paths.h"
#include "embeddings/detail/request_picture_store.h"
#include "embeddings/request_pictures_ahead.h"
#include "embeddings/service_client.h"
#include "images/commands.h"
#include "images/decode.h"
#include "images/detail/optimize.h"
#include "images/indexing.h"
#include "process_usage.h"
#include "reimagine/detail/request_picture.h"
#include "watermarks/watermarks.h"

namespace quillory {
namespace {

namespace fs = std::filesystem;

int make_grey_png(const char* file, std::uint32_t side) {
  FILE* out = std::fopen(file, "wb");
  if (!out) return 1;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  if (setjmp(png_jmpbuf(png))) return 1;
  png_init_io(png, out);
  png_set_IHDR(png, info, side, side, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::string row(side, '\0');
  for (std::uint32_t y = 0; y < side; ++y) {
    png_write_row(png, reinterpret_cast<png_const_bytep>(row.data()));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return std::fclose(out) == 0 ? 0 : 1;
}

std::int64_t insert(const std::string& sql, SqlValues values) {
  auto connection = initialize_database();
  if (!connection || !execute(*connection, sql, std::move(values))) std::abort();
  return connection->last_insert_rowid();
}

std::string outcome(const Status& status) {
  return status ? "ok" : "refused(" + status.error().display_message + ")";
}
template <class T>
std::string outcome(const Result<T>& result) {
  return result ? "ok" : "refused(" + result.error().display_message + ")";
}

Watermark small_text_design() {
  Watermark design;
  design.name = "mark";
  design.watermark_type = WatermarkType::text;
  design.text_content = "Q";
  design.size_percent = 5.0;
  design.opacity = 80.0;
  return design;
}

std::string run(const std::string& step, const fs::path& picture, const fs::path& work) {
  const std::int64_t folder = insert("INSERT INTO folders (path) VALUES (?)", {work.string()});
  if (step == "indexing") {
    install_request_pictures_ahead();
    return outcome(process_new_image_file(picture.string(), folder, "", false, 0));
  }
  if (step == "fill_request") {
    auto decoded =
        read_image(picture.string(), embeddings_detail::request_decode_options(kRequestShortSide));
    if (!decoded) return outcome(decoded);
    return encode_request_image(*decoded, kRequestShortSide) ? "ok" : "refused(encode)";
  }
  if (step == "reimagine_request") {
    auto decoded = read_image(picture.string(), reimagine_detail::request_decode_options());
    if (!decoded) return outcome(decoded);
    return outcome(reimagine_detail::encode_request_picture(*decoded, {}));
  }
  if (step == "clipboard") {
    const ClipboardImageWriter writer = [](std::span<const std::uint8_t>, std::uint32_t,
                                           std::uint32_t) -> std::expected<void, std::string> {
      return {};
    };
    return outcome(copy_image_to_clipboard(picture.string(), writer));
  }
  if (step == "preview") {
    CreateWatermarkInput input = small_text_design();
    return outcome(generate_watermark_preview_from_input(picture.string(), input));
  }
  if (step == "export") {
    const std::int64_t image = insert(
        "INSERT INTO images (path, folder_id, hash, image_created_at, image_modified_at) "
        "VALUES (?, ?, 'h', 0, 0)",
        {picture.string(), folder});
    if (!create_collection(folder, "peaks")) return "setup failed";
    std::int64_t collection_id = 0;
    {
      auto connection = initialize_database();
      auto id = Statement::prepare(*connection, "SELECT id FROM collections WHERE name = 'peaks'");
      if (!id || !id->step().value_or(false)) return "setup failed";
      collection_id = id->column_int64(0);
    }  // closed: its read would hold off the insert below
    if (!add_image_to_collection(collection_id, image)) return "setup failed";
    WatermarkPainter painter(small_text_design());
    const collections_detail::ImageMark mark = [&](const codec::RasterImage& decoded) {
      return painter.apply(decoded);
    };
    return outcome(
        collections_detail::materialize_to_folder(ExportKind::collection, collection_id, mark));
  }
  if (step == "optimisation") return outcome(optimize_image(picture.string(), 1920));
  return "unknown step";
}

}  // namespace
}  // namespace quillory

int main(int argc, char** argv) {
  using namespace quillory;
  if (argc == 4 && std::string(argv[1]) == "make-grey-png") {
    return make_grey_png(argv[2], static_cast<std::uint32_t>(std::stoul(argv[3])));
  }
  if (argc != 4) {
    std::fprintf(stderr, "usage: %s STEP PICTURE WORKDIR | make-grey-png FILE SIDE\n", argv[0]);
    return 2;
  }
  const std::filesystem::path work = argv[3];
  std::filesystem::create_directories(work / "data" / "thumbnails");
  set_app_data_dir(work / "data");
  const double cpu_before = bench::cpu_seconds();
  const std::string result = run(argv[1], argv[2], work);
  std::printf("%s peak_mb=%.0f cpu_s=%.2f outcome=%s\n", argv[1], bench::peak_memory_mb(),
              bench::cpu_seconds() - cpu_before, result.c_str());
  return 0;
}
