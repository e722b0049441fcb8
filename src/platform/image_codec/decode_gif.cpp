// GIF through giflib: the first frame, drawn at its offset on a transparent
// canvas of the logical screen size. Later frames are never read.
#include <gif_lib.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "platform/image_codec/detail/decoders.h"

namespace quillory::codec::detail {
namespace {

// Decodes the first frame of a GIF held in memory into a four-channel image. decode_gif opens
// giflib on a GifSource, which read_from_memory advances as giflib asks for bytes, and walks the
// records, remembering the transparent index, until an image appears. draw_first_frame then reads
// that frame's lines and places them on the canvas in the order row_order gives. The source has to
// outlive the giflib handle, which keeps a pointer to it.
struct GifSource {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t offset;
};

// Returns fewer bytes than asked for at the end of the buffer, which is how giflib learns that the
// data ran out. The offset never passes the size, so the subtraction cannot wrap.
int read_from_memory(GifFileType* gif, GifByteType* out, int length) {
  auto* source = static_cast<GifSource*>(gif->UserData);
  const std::size_t count =
      std::min(static_cast<std::size_t>(std::max(length, 0)), source->size - source->offset);
  // An empty buffer has no data pointer, and memcpy's may never be null.
  if (count > 0) std::memcpy(out, source->data + source->offset, count);
  source->offset += count;
  return static_cast<int>(count);
}

struct GifClose {
  void operator()(GifFileType* gif) const {
    int error = 0;
    DGifCloseFile(gif, &error);
  }
};

std::string gif_error(int code) {
  const char* text = GifErrorString(code);
  return std::string("GIF: ") + (text ? text : "decoding failed");
}

struct FrameLayout {
  int left, top, width, height;
  bool interlaced;
};

// Rows of an interlaced frame arrive in four passes.
std::vector<int> row_order(const FrameLayout& frame) {
  std::vector<int> rows;
  rows.reserve(static_cast<std::size_t>(frame.height));
  if (!frame.interlaced) {
    for (int y = 0; y < frame.height; ++y) rows.push_back(y);
    return rows;
  }
  static constexpr int kStart[] = {0, 4, 2, 1};
  static constexpr int kStep[] = {8, 8, 4, 2};
  for (int pass = 0; pass < 4; ++pass) {
    for (int y = kStart[pass]; y < frame.height; y += kStep[pass]) rows.push_back(y);
  }
  return rows;
}

CodecResult<RasterImage> draw_first_frame(GifFileType* gif, int transparent,
                                          const DecodeOptions& options) {
  if (DGifGetImageDesc(gif) != GIF_OK) return std::unexpected(gif_error(gif->Error));
  const GifImageDesc& desc = gif->Image;
  // A frame's own colour table takes precedence over the global one.
  const ColorMapObject* palette = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
  if (!palette) return std::unexpected("GIF: no colour table");
  const FrameLayout frame{desc.Left, desc.Top, desc.Width, desc.Height, desc.Interlace};
  if (frame.width <= 0 || frame.height <= 0) return std::unexpected("GIF: empty frame");
  int canvas_w = gif->SWidth, canvas_h = gif->SHeight;
  // Without a usable screen size the canvas is made just large enough to hold the frame at its
  // offset.
  if (canvas_w <= 0 || canvas_h <= 0) {
    canvas_w = frame.left + frame.width;
    canvas_h = frame.top + frame.height;
  }
  if (auto ok = check_pixel_budget(static_cast<std::uint64_t>(canvas_w),
                                   static_cast<std::uint64_t>(canvas_h), 4, options);
      !ok) {
    return std::unexpected("GIF: " + ok.error());
  }
  RasterImage image = make_raster(static_cast<std::uint32_t>(canvas_w),
                                  static_cast<std::uint32_t>(canvas_h), 4);
  std::vector<GifPixelType> line(static_cast<std::size_t>(frame.width));
  for (const int y : row_order(frame)) {
    // The line is read before any clipping: giflib hands lines out in sequence, so one that falls
    // below the canvas must still be consumed to reach those after it. A failed line discards the
    // whole picture.
    if (DGifGetLine(gif, line.data(), frame.width) != GIF_OK) {
      return std::unexpected(gif_error(gif->Error));
    }
    const int canvas_y = frame.top + y;
    if (canvas_y >= canvas_h) continue;
    std::uint8_t* out = image.samples.data() + image.row_bytes() * static_cast<std::size_t>(canvas_y);
    for (int x = 0; x < frame.width; ++x) {
      const int canvas_x = frame.left + x;
      if (canvas_x >= canvas_w) break;
      const int index = line[static_cast<std::size_t>(x)];
      // A transparent pixel leaves the canvas untouched. When there is no transparent index the
      // value is -1, which no pixel byte can equal.
      if (index == transparent) continue;
      std::uint8_t* pixel = out + static_cast<std::size_t>(canvas_x) * 4;
      // An index beyond the colour table gets no colour written but still becomes opaque.
      if (index < palette->ColorCount) {
        pixel[0] = palette->Colors[index].Red;
        pixel[1] = palette->Colors[index].Green;
        pixel[2] = palette->Colors[index].Blue;
      }
      pixel[3] = 255;
    }
  }
  return image;
}

}  // namespace

CodecResult<RasterImage> decode_gif(Bytes bytes, const DecodeOptions& options) {
  // Declared before the handle so that it is destroyed after it.
  GifSource source{bytes.data(), bytes.size(), 0};
  int error = 0;
  std::unique_ptr<GifFileType, GifClose> gif(DGifOpen(&source, read_from_memory, &error));
  if (!gif) return std::unexpected(gif_error(error));
  int transparent = -1;
  for (;;) {
    GifRecordType record;
    if (DGifGetRecordType(gif.get(), &record) != GIF_OK) {
      return std::unexpected(gif_error(gif->Error));
    }
    if (record == IMAGE_DESC_RECORD_TYPE) return draw_first_frame(gif.get(), transparent, options);
    if (record == TERMINATE_RECORD_TYPE) return std::unexpected("GIF: no image in file");
    if (record != EXTENSION_RECORD_TYPE) continue;
    int code = 0;
    GifByteType* block = nullptr;
    if (DGifGetExtension(gif.get(), &code, &block) != GIF_OK) {
      return std::unexpected(gif_error(gif->Error));
    }
    // Graphics control: flags, delay (2 bytes), transparent index.
    if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
      // A later control block replaces an earlier one, including clearing its index when the flag
      // is off.
      transparent = (block[1] & 0x01) ? block[4] : -1;
    }
    // The remaining sub-blocks must be drained, until giflib sets block to null, before the next
    // record type can be read.
    while (block) {
      if (DGifGetExtensionNext(gif.get(), &block) != GIF_OK) {
        return std::unexpected(gif_error(gif->Error));
      }
    }
  }
}

}  // namespace quillory::codec::detail
