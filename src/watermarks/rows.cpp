// Reading stored `watermarks` rows into design records.
#include "watermarks/detail/rows.h"

#include <sqlite3.h>

#include <utility>

namespace quillory::watermarks_detail {
namespace {

// Asked before a column is fetched, because SQLite's getters convert silently (the text "abc" read
// as a number gives 0) and a conversion can make the reported type meaningless.
int column_type(const Statement& row, int index) { return sqlite3_column_type(row.get(), index); }

std::optional<std::string> required_text(const Statement& row, int index) {
  if (column_type(row, index) != SQLITE_TEXT) return std::nullopt;
  return row.column_text(index);
}

// nullopt: unreadable; an engaged optional holding nullopt: NULL.
std::optional<std::optional<std::string>> optional_text(const Statement& row, int index) {
  const int type = column_type(row, index);
  if (type == SQLITE_NULL) return std::optional<std::string>();
  if (type != SQLITE_TEXT) return std::nullopt;
  return row.column_text(index);
}

// Both numeric classes are accepted, so a 50 stored as INTEGER reads as 50.0. NULL and numeric
// text give nullopt.
std::optional<double> number(const Statement& row, int index) {
  const int type = column_type(row, index);
  if (type == SQLITE_FLOAT) return row.column_double(index);
  if (type == SQLITE_INTEGER) return static_cast<double>(row.column_int64(index));
  return std::nullopt;
}

// The scan relies on the enumerators running without gaps from 0 to bottom_right. One added after
// bottom_right would not be found and would read as bottom_right.
WatermarkPosition position_from(std::string_view text) {
  for (int i = 0; i <= static_cast<int>(WatermarkPosition::bottom_right); ++i) {
    const auto position = static_cast<WatermarkPosition>(i);
    if (to_string(position) == text) return position;
  }
  return WatermarkPosition::bottom_right;
}

}  // namespace

// The literal indexes here are positions in kSelectColumns, so a column added or moved there
// shifts them.
std::optional<Watermark> read_watermark_row(const Statement& row) {
  Watermark design;
  if (column_type(row, 0) != SQLITE_INTEGER) return std::nullopt;
  design.id = row.column_int64(0);
  auto name = required_text(row, 1);
  auto type = required_text(row, 2);
  auto text_content = optional_text(row, 3);
  auto text_color = optional_text(row, 4);
  auto image_format = optional_text(row, 6);
  auto mode = required_text(row, 7);
  auto position = required_text(row, 8);
  // Tests the outer optionals only: a NULL text_content is engaged, holding no text, and passes.
  if (!name || !type || !text_content || !text_color || !image_format || !mode || !position) {
    return std::nullopt;
  }
  const int image_type = column_type(row, 5);
  // The bytes are copied into the record, which outlives the statement's current row. An empty
  // blob gives an engaged, empty vector, whereas NULL leaves image_data without a value.
  if (image_type == SQLITE_BLOB) {
    const auto blob = row.column_blob(5);
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(blob.data());
    design.image_data.emplace(bytes, bytes + blob.size());
  } else if (image_type != SQLITE_NULL) {
    return std::nullopt;
  }
  // In the order of columns 9 to 14: entry 3, opacity, is filled from column 12.
  double* numbers[] = {&design.tile_spacing_x, &design.tile_spacing_y, &design.size_percent,
                       &design.opacity,        &design.rotation,       &design.margin_percent};
  for (int i = 0; i < 6; ++i) {
    const auto value = number(row, 9 + i);
    if (!value) return std::nullopt;
    *numbers[i] = *value;
  }
  design.name = std::move(*name);
  design.watermark_type = *type == "image" ? WatermarkType::image : WatermarkType::text;
  design.text_content = std::move(*text_content);
  design.text_color = std::move(*text_color);
  design.image_format = std::move(*image_format);
  design.mode = *mode == "tiled" ? WatermarkMode::tiled : WatermarkMode::position;
  design.position = position_from(*position);
  return design;
}

}  // namespace quillory::watermarks_detail
