// JPEG through libjpeg's own interface, for the valid files TurboJPEG's
// header call refuses (it names only the common subsamplings; 4:1:0 and the
// like are left out). libjpeg reports errors by longjmp, so each phase that
// may jump lives in a function that owns no C++ objects; the pixel buffer
// is allocated between them.
// jpeglib.h uses size_t and FILE without including their headers.
#include <cstddef>
#include <cstdio>

#include <jpeglib.h>

#include <csetjmp>

#include "platform/image_codec/detail/jpeg.h"

namespace quillory::codec::detail {
namespace {

struct ErrorJump {
  jpeg_error_mgr manager;  // first: libjpeg hands back a pointer to it
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
};

void on_error_exit(j_common_ptr info) {
  auto* error = reinterpret_cast<ErrorJump*>(info->err);
  (*info->err->format_message)(info, error->message);
  std::longjmp(error->jump, 1);
}

// Warnings (a truncated scan, say) still leave a usable picture, as in the
// TurboJPEG path; nothing is printed.
void on_output_message(j_common_ptr) {}

struct Reader {
  jpeg_decompress_struct info{};
  ErrorJump error{};
  bool created = false;
  ~Reader() {
    if (created) jpeg_destroy_decompress(&info);
  }
};

bool read_header(Reader* reader, Bytes bytes) {
  reader->info.err = jpeg_std_error(&reader->error.manager);
  reader->error.manager.error_exit = on_error_exit;
  reader->error.manager.output_message = on_output_message;
  if (setjmp(reader->error.jump)) return false;
  jpeg_create_decompress(&reader->info);
  reader->created = true;
  jpeg_mem_src(&reader->info, bytes.data(), static_cast<unsigned long>(bytes.size()));
  jpeg_read_header(&reader->info, TRUE);
  return true;
}

bool start(Reader* reader, JpegScale scale, J_COLOR_SPACE colour) {
  if (setjmp(reader->error.jump)) return false;
  reader->info.out_color_space = colour;
  reader->info.scale_num = static_cast<unsigned>(scale.num);
  reader->info.scale_denom = static_cast<unsigned>(scale.denom);
  jpeg_start_decompress(&reader->info);
  return true;
}

bool read_rows(Reader* reader, std::uint8_t* target, std::size_t row_bytes) {
  if (setjmp(reader->error.jump)) return false;
  while (reader->info.output_scanline < reader->info.output_height) {
    JSAMPROW row = target + row_bytes * reader->info.output_scanline;
    if (jpeg_read_scanlines(&reader->info, &row, 1) != 1) break;  // data ran out
  }
  return true;
}

}  // namespace

CodecResult<RasterImage> decode_jpeg_with_libjpeg(Bytes bytes, Orientation orientation,
                                                  const DecodeOptions& options) {
  Reader reader;
  if (!read_header(&reader, bytes))
    return std::unexpected(std::string("JPEG: ") + reader.error.message);
  const J_COLOR_SPACE stored_colour = reader.info.jpeg_color_space;
  const bool grey = stored_colour == JCS_GRAYSCALE;
  const bool cmyk = stored_colour == JCS_CMYK || stored_colour == JCS_YCCK;
  const int width = static_cast<int>(reader.info.image_width);
  const int height = static_cast<int>(reader.info.image_height);
  const JpegScale scale =
      choose_stored_jpeg_scale(width, height, swaps_sides(orientation), options);
  if (auto ok = check_jpeg_budget(width, height,
                                  grey   ? 1
                                  : cmyk ? 4
                                         : 3,
                                  cmyk, scale, orientation, options);
      !ok) {
    return std::unexpected("JPEG: " + ok.error());
  }
  if (!start(&reader, scale, grey ? JCS_GRAYSCALE : cmyk ? JCS_CMYK : JCS_RGB)) {
    return std::unexpected(std::string("JPEG: ") + reader.error.message);
  }
  RasterImage image =
      make_raster(reader.info.output_width, reader.info.output_height, grey ? 1 : 3);
  std::vector<std::uint8_t> cmyk_samples;
  std::uint8_t* target = image.samples.data();
  std::size_t row_bytes = image.row_bytes();
  if (cmyk) {
    cmyk_samples.resize(std::size_t{image.width} * image.height * 4);
    target = cmyk_samples.data();
    row_bytes = std::size_t{image.width} * 4;
  }
  if (!read_rows(&reader, target, row_bytes)) {
    return std::unexpected(std::string("JPEG: ") + reader.error.message);
  }
  if (cmyk) cmyk_to_rgb(cmyk_samples, image);
  image.source_width = static_cast<std::uint32_t>(width);
  image.source_height = static_cast<std::uint32_t>(height);
  return image;
}

}  // namespace quillory::codec::detail
