/*
 * Compiles stb_truetype privately into this translation unit and wraps one parsed face for
 * measuring and drawing glyphs. Parsing copies the kern pairs into two parallel vectors ordered by
 * a packed pair key, so a kerning lookup is a binary search that does not return to the font
 * bytes. The other queries go to stb_truetype, which reads the borrowed bytes again on each call.
 * To draw, a caller takes a box for a scale and shift, then passes all three on to be rasterised.
 */
#include "platform/font/font.h"

#include <algorithm>

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-function"
#pragma GCC diagnostic ignored "-Wsign-compare"
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"
#define STBTT_STATIC
#define STB_TRUETYPE_IMPLEMENTATION
#include <stb_truetype.h>
#pragma GCC diagnostic pop

namespace quillory::font {

struct Font::Impl {
  stbtt_fontinfo info{};
};

Font::Font(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
Font::Font(Font&&) noexcept = default;
Font& Font::operator=(Font&&) noexcept = default;
// Defaulted here, not in the header, because destroying the unique_ptr needs the complete Impl.
Font::~Font() = default;

std::optional<Font> Font::parse(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < 12) return std::nullopt;
  // A collection yields the offset of its first face, a plain font 0, and unrecognised data a
  // negative value.
  const int offset = stbtt_GetFontOffsetForIndex(bytes.data(), 0);
  if (offset < 0) return std::nullopt;
  auto impl = std::make_unique<Impl>();
  if (stbtt_InitFont(&impl->info, bytes.data(), offset) == 0) return std::nullopt;

  Font font(std::move(impl));
  const int length = stbtt_GetKerningTableLength(&font.impl_->info);
  if (length > 0) {
    std::vector<stbtt_kerningentry> entries(static_cast<std::size_t>(length));
    const int read = stbtt_GetKerningTable(&font.impl_->info, entries.data(), length);
    entries.resize(static_cast<std::size_t>(std::max(read, 0)));
    // The table is meant to be sorted; sorting here keeps lookups correct
    // for a font that is not. The first of duplicate pairs wins.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
      return (std::uint32_t(a.glyph1) << 16 | std::uint32_t(a.glyph2)) <
             (std::uint32_t(b.glyph1) << 16 | std::uint32_t(b.glyph2));
    });
    for (const auto& entry : entries) {
      const std::uint32_t key = std::uint32_t(entry.glyph1) << 16 | std::uint32_t(entry.glyph2);
      // Sorting made duplicates adjacent, so comparing with the last key is enough. Skipping them
      // leaves the keys strictly ascending, with each value at its key's index.
      if (!font.kern_keys_.empty() && font.kern_keys_.back() == key) continue;
      font.kern_keys_.push_back(key);
      font.kern_values_.push_back(static_cast<std::int16_t>(entry.advance));
    }
  }
  return font;
}

VerticalMetrics Font::vertical_metrics() const {
  VerticalMetrics metrics;
  stbtt_GetFontVMetrics(&impl_->info, &metrics.ascender, &metrics.descender, &metrics.line_gap);
  return metrics;
}

int Font::glyph_index(char32_t codepoint) const {
  return stbtt_FindGlyphIndex(&impl_->info, static_cast<int>(codepoint));
}

int Font::advance(int glyph) const {
  if (glyph < 0 || glyph >= impl_->info.numGlyphs) return 0;
  int advance = 0;
  int bearing = 0;
  stbtt_GetGlyphHMetrics(&impl_->info, glyph, &advance, &bearing);
  return advance;
}

int Font::kern(int left, int right) const {
  // A wider index would spill into the other half of the key: left 4 with right 0x10007 packs to
  // 0x50007, the key of pair (5, 7).
  if (left < 0 || right < 0 || left > 0xFFFF || right > 0xFFFF) return 0;
  const std::uint32_t key = std::uint32_t(left) << 16 | std::uint32_t(right);
  const auto found = std::lower_bound(kern_keys_.begin(), kern_keys_.end(), key);
  if (found == kern_keys_.end() || *found != key) return 0;
  return kern_values_[static_cast<std::size_t>(found - kern_keys_.begin())];
}

PixelBox Font::pixel_box(int glyph, float scale, float shift_x, float shift_y) const {
  PixelBox box;
  stbtt_GetGlyphBitmapBoxSubpixel(&impl_->info, glyph, scale, scale, shift_x, shift_y, &box.left,
                                  &box.top, &box.right, &box.bottom);
  return box;
}

void Font::rasterise(int glyph, float scale, float shift_x, float shift_y, const PixelBox& box,
                     std::span<std::uint8_t> coverage) const {
  if (box.empty()) return;
  const std::size_t needed = std::size_t(box.width()) * std::size_t(box.height());
  // A buffer that is too small is left untouched, with no error reported.
  if (coverage.size() < needed) return;
  std::fill(coverage.begin(), coverage.begin() + static_cast<std::ptrdiff_t>(needed), 0);
  stbtt_MakeGlyphBitmapSubpixel(&impl_->info, coverage.data(), box.width(), box.height(),
                                box.width(), scale, scale, shift_x, shift_y, glyph);
}

}  // namespace quillory::font
