// The text tile: one line of the carried font at a pixel size s measured from
// descender to ascender, its coverage blended into a transparent canvas with
// padding around the text.
#include <algorithm>
#include <cmath>
#include <vector>

#include "platform/font/font.h"
#include "watermarks/detail/tiles.h"

namespace quillory::watermarks_detail {
namespace {

// Turns a design's text into an RGBA image. The string becomes code points, each glyph gets a pen
// position along one baseline, and the final caret gives the text width. Each glyph is then
// rasterised into one reused buffer and blended in, shifted by the padding. One scale k, pixels
// per font unit, serves layout, boxes and rasterising; different values would pull glyphs and pens
// apart.
constexpr std::string_view kMethod = "create_text_watermark";

// Code points of the text; a malformed sequence reads as U+FFFD, one byte
// at a time, so any stored text can be drawn.
std::vector<char32_t> code_points(std::string_view text) {
  std::vector<char32_t> points;
  points.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto lead = static_cast<unsigned char>(text[i]);
    // 0 means the byte cannot start a sequence, as with a stray continuation byte.
    const int length = lead < 0x80           ? 1
                       : (lead >> 5) == 0x6  ? 2
                       : (lead >> 4) == 0xE  ? 3
                       : (lead >> 3) == 0x1E ? 4
                                             : 0;
    char32_t point = length == 1   ? lead
                     : length == 2 ? lead & 0x1F
                     : length == 3 ? lead & 0x0F
                                   : lead & 0x07;
    // Tested before text[i + k] is read, so a sequence cut off by the end counts as malformed.
    bool valid = length > 0 && i + length <= text.size();
    for (int k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      point = point << 6 | (next & 0x3F);
    }
    // The smallest value that needs each length, indexed by length. C0 AF decodes to 0x2F, below
    // 0x80, and is refused as overlong.
    static constexpr char32_t kMinimum[] = {0, 0, 0x80, 0x800, 0x10000};
    valid = valid && point >= kMinimum[length] && point <= 0x10FFFF &&
            !(point >= 0xD800 && point <= 0xDFFF);
    points.push_back(valid ? point : U'\uFFFD');
    // E2 82 41 gives U+FFFD twice and then A, since a failure skips only its first byte.
    i += valid ? static_cast<std::size_t>(length) : 1;
  }
  return points;
}

// Where each glyph's pen sits on the baseline, and where the caret ends.
struct Layout {
  std::vector<int> glyphs;
  std::vector<float> pen_x;
  float caret = 0.0f;
};

Layout lay_out(const font::Font& face, std::string_view text, float k) {
  Layout layout;
  int previous = 0;
  for (const char32_t point : code_points(text)) {
    const int glyph = face.glyph_index(point);
    // Kerning applies before the pen is recorded: with k 1, advances 10 and 8 and kern -1, the
    // pens are 0 and 9 and the caret ends at 17.
    if (!layout.glyphs.empty()) layout.caret += k * static_cast<float>(face.kern(previous, glyph));
    layout.glyphs.push_back(glyph);
    layout.pen_x.push_back(layout.caret);
    layout.caret += k * static_cast<float>(face.advance(glyph));
    previous = glyph;
  }
  return layout;
}

struct Colour {
  float channel[4];
};

// Blends one glyph's coverage into the canvas at pixel offset (left, top).
void blend_coverage(codec::RasterImage& canvas, const std::vector<std::uint8_t>& coverage,
                    int box_width, int box_height, std::int64_t left, std::int64_t top,
                    const Colour& colour) {
  for (int j = 0; j < box_height; ++j) {
    const std::int64_t y = top + j;
    if (y < 0 || y >= canvas.height) continue;
    for (int i = 0; i < box_width; ++i) {
      const std::int64_t x = left + i;
      if (x < 0 || x >= canvas.width) continue;
      const float c = static_cast<float>(coverage[std::size_t(j) * box_width + i]) / 255.0f;
      std::uint8_t* pixel = &canvas.samples[(std::size_t(y) * canvas.width + std::size_t(x)) * 4];
      for (int channel = 0; channel < 4; ++channel) {
        // Alpha is mixed like the colours: coverage 51 gives c = 0.2, so alpha 200 over an empty
        // pixel becomes about 40.
        pixel[channel] = to_byte(c * colour.channel[channel] + (1.0f - c) * pixel[channel]);
      }
    }
  }
}

}  // namespace

Result<codec::RasterImage> make_text_tile(const Watermark& design, std::uint32_t size) {
  const std::string_view text =
      design.text_content ? std::string_view(*design.text_content) : std::string_view("Watermark");
  const std::string_view colour_text =
      design.text_color ? std::string_view(*design.text_color) : std::string_view("#FFFFFF");
  const Rgb rgb = parse_colour(colour_text);
  const std::uint8_t alpha = to_byte_wide(design.opacity / 100.0 * 255.0);
  const Colour colour{{float(rgb.red), float(rgb.green), float(rgb.blue), float(alpha)}};

  auto face = font::Font::parse(font::ubuntu_regular());
  if (!face) {
    return std::unexpected(to_app_error("the font's tables could not be read", kMethod, {},
                                        "Failed to load font", "Unable to create text watermark",
                                        "Please try again"));
  }
  const font::VerticalMetrics metrics = face->vertical_metrics();
  const float s = static_cast<float>(size);
  // Maps the span from ascender to descender to size pixels: 900 and -100 at size 50 give k = 0.05
  // and an ascent of 45.
  const float k = s / static_cast<float>(metrics.ascender - metrics.descender);
  const float ascent = k * static_cast<float>(metrics.ascender);

  const Layout layout = lay_out(*face, text, k);
  const std::uint64_t text_width = to_u32(std::ceil(layout.caret));
  const std::uint64_t text_height = to_u32(std::ceil(static_cast<float>(metrics.line_gap) * k + s));
  // A quarter of the size on each side, but at least 4: size 40 gives 10, size 10 gives 4.
  const std::uint64_t padding = std::max<std::uint32_t>(4, size / 4);
  const std::uint64_t width = std::max<std::uint64_t>(1, text_width + 2 * padding);
  const std::uint64_t height = std::max<std::uint64_t>(1, text_height + 2 * padding);
  StepBudget budget;
  // Comes before the 32-bit casts and the allocation, so a tile over the budget ends in an error
  // instead.
  if (!budget.add(width, height, 4)) return std::unexpected(too_large(kMethod, width, height));

  codec::RasterImage canvas;
  canvas.width = canvas.source_width = static_cast<std::uint32_t>(width);
  canvas.height = canvas.source_height = static_cast<std::uint32_t>(height);
  canvas.channels = 4;
  canvas.samples.assign(width * height * 4, 0);

  std::vector<std::uint8_t> coverage;
  for (std::size_t n = 0; n < layout.glyphs.size(); ++n) {
    const float x = layout.pen_x[n];
    // Whole pixels go into the blend offset and the fraction into the rasteriser: a pen at 12.75
    // gives tx 12 and fx 0.75.
    const float tx = std::trunc(x);
    const float ty = std::trunc(ascent);
    const float fx = x - tx;
    const float fy = ascent - ty;
    const font::PixelBox box = face->pixel_box(layout.glyphs[n], k, fx, fy);
    if (box.empty()) continue;
    // One glyph's coverage at a time, beside the canvas.
    StepBudget with_glyph = budget;
    // The budget is copied afresh for each glyph, so only the canvas and the current glyph count,
    // as the buffer is reused.
    if (!with_glyph.add(std::uint64_t(box.width()), std::uint64_t(box.height()), 1)) {
      return std::unexpected(too_large(kMethod, box.width(), box.height()));
    }
    // resize does not clear the previous glyph's bytes, so the blend relies on rasterise setting
    // the whole box.
    coverage.resize(std::size_t(box.width()) * std::size_t(box.height()));
    face->rasterise(layout.glyphs[n], k, fx, fy, box, coverage);
    // box.left counts from the whole-pixel pen and may be negative: padding 10, tx 12 and left -1
    // give 21.
    const std::int64_t left = std::int64_t(padding) + box.left + std::int64_t(tx);
    const std::int64_t top = std::int64_t(padding) + box.top + std::int64_t(ty);
    blend_coverage(canvas, coverage, box.width(), box.height(), left, top, colour);
  }
  return canvas;
}

}  // namespace quillory::watermarks_detail
