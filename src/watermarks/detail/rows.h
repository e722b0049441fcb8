// Reading a `watermarks` row into a Watermark, shared by the list and the
// single read.
#pragma once

#include <optional>
#include <string_view>

#include "core/db.h"
#include "watermarks/watermarks.h"

namespace quillory::watermarks_detail {

// The SELECT's column list, in the order read_watermark_row expects.
inline constexpr std::string_view kSelectColumns =
    "SELECT id, name, watermark_type, text_content, text_color, image_data, image_format,\n"
    "mode, position, tile_spacing_x, tile_spacing_y, size_percent, opacity, rotation, "
    "margin_percent\n"
    "FROM watermarks\n";

// Leniently reads the enumerations (an unknown text takes the default) but
// strictly the storage classes: a NULL where the record needs a value, or a
// value of another class, makes the row unreadable (nullopt).
std::optional<Watermark> read_watermark_row(const Statement& row);

}  // namespace quillory::watermarks_detail
