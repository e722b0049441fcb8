// A TrueType face for drawing one line of text: metrics, pair kerning and
// anti-aliased glyph coverage, over stb_truetype.
//
// Kerning comes from the legacy `kern` table only (its first horizontal
// format-0 subtable); GPOS positioning is deliberately not applied, so text
// widths are those of that table. Vertical metrics are the horizontal
// header's ascender, descender and line gap.
//
// A Font borrows the bytes it was parsed from; they must outlive it (the
// carried font is static data). Parsing is cheap and a Font is immutable
// after it: any number of threads may use one Font, or parse their own.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace quillory::font {

// The Ubuntu Regular font carried in the program.
std::span<const std::uint8_t> ubuntu_regular();

struct VerticalMetrics {
  int ascender = 0;
  int descender = 0;  // negative below the baseline
  int line_gap = 0;
};

// A glyph's pixel rectangle relative to the pen position; y grows downward.
// right/bottom are exclusive. Empty for a glyph without an outline.
struct PixelBox {
  int left = 0;
  int top = 0;
  int right = 0;
  int bottom = 0;
  int width() const { return right - left; }
  int height() const { return bottom - top; }
  bool empty() const { return width() <= 0 || height() <= 0; }
};

class Font {
 public:
  // Face 0 of the bytes; nullopt when they are not a font stb_truetype reads.
  static std::optional<Font> parse(std::span<const std::uint8_t> bytes);

  Font(Font&&) noexcept;
  Font& operator=(Font&&) noexcept;
  ~Font();

  VerticalMetrics vertical_metrics() const;
  // 0 (the missing-glyph glyph) for a character the font does not map.
  int glyph_index(char32_t codepoint) const;
  // Horizontal advance in font units.
  int advance(int glyph) const;
  // The kern table's value for the ordered pair, 0 when not listed.
  int kern(int left, int right) const;
  // Number of pairs in the kern table.
  std::size_t kern_pair_count() const { return kern_keys_.size(); }

  // The box of the glyph's recorded bounding box scaled by `scale` (y
  // flipped) and shifted by the sub-pixel offset (shift_x, shift_y), each edge
  // rounded outward: left = floor(xmin*scale + shift_x), top =
  // floor(shift_y - ymax*scale), right = ceil(...), bottom = ceil(...).
  PixelBox pixel_box(int glyph, float scale, float shift_x, float shift_y) const;

  // Coverage 0..255 of the glyph outline over `box` (as pixel_box gave it
  // for the same scale and shift), row by row, box.width() bytes per row.
  void rasterise(int glyph, float scale, float shift_x, float shift_y, const PixelBox& box,
                 std::span<std::uint8_t> coverage) const;

 private:
  struct Impl;
  explicit Font(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
  std::vector<std::uint32_t> kern_keys_;  // left << 16 | right, ascending
  std::vector<std::int16_t> kern_values_;
};

}  // namespace quillory::font
