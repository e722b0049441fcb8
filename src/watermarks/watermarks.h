// Watermark designs: stored recipes for marking images, and the compositing
// of a design onto a decoded image.
//
// Designs live in the table `watermarks`; every function here opens its own
// connection (initialize_database) and closes it, holds nothing between calls
// and caches nothing. get_watermark is the reader of one stored design for
// previews and exports. apply_watermark is a pure computation: it reads no
// database and no file and leaves its input untouched.
//
// Threading: every function may run on any thread at the same time as any
// other. The two preview functions block their caller until a job on the
// blocking pool has decoded, composited and encoded the image; they are meant
// for command tasks, never for the main thread.
#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "core/error.h"
#include "core/json.h"
#include "platform/image_codec/image_codec.h"
#include "platform/json/payload.h"

namespace quillory {

enum class WatermarkType { text, image };
enum class WatermarkMode { position, tiled };
enum class WatermarkPosition {
  top_left,
  top_center,
  top_right,
  middle_left,
  middle_center,
  middle_right,
  bottom_left,
  bottom_center,
  bottom_right,
};

// A design without its id: what the editor sends to create, update and
// preview. Numbers are percentages (spacings of the width and height, size
// of the shorter side, opacity, margin) and degrees (rotation, clockwise).
struct CreateWatermarkInput {
  std::string name;
  WatermarkType watermark_type = WatermarkType::text;
  std::optional<std::string> text_content;              // null draws "Watermark"
  std::optional<std::string> text_color;                // null draws white
  std::optional<std::vector<std::uint8_t>> image_data;  // a whole image file
  std::optional<std::string> image_format;              // kept, never read
  WatermarkMode mode = WatermarkMode::position;
  WatermarkPosition position = WatermarkPosition::bottom_right;
  double tile_spacing_x = 25.0;
  double tile_spacing_y = 25.0;
  double size_percent = 10.0;
  double opacity = 80.0;
  double rotation = 0.0;
  double margin_percent = 5.0;
};

// One stored design: its row id and the fields of the input.
struct Watermark : CreateWatermarkInput {
  std::int64_t id = 0;
};

// The lower-case names used in JSON and in the table.
std::string_view to_string(WatermarkType value);
std::string_view to_string(WatermarkMode value);
std::string_view to_string(WatermarkPosition value);

// The compact JSON object {id, name, watermark_type, ..., margin_percent} in
// that order: bytes as numbers 0..255; the six numbers in the shortest form
// that reads back to the same double, with a fractional part (25 as 25.0),
// non-finite as null. Written straight from the record, so a design's
// picture costs about what its bytes cost (no JSON value per byte), and the
// numbers keep double precision (Json holds float32).
std::string design_json_text(const Watermark& design);
// The designs as a JSON array of those objects.
std::string designs_json_text(std::span<const Watermark> designs);

// The strict reader of a command's `input` argument: an object with the
// fourteen keys (unknown keys ignored, the four optional ones may be absent
// or null) or an array of exactly fourteen values in key order; an
// enumeration value may also be a one-key object whose value is null. The
// reason on failure reads like "missing field `opacity`".
std::expected<CreateWatermarkInput, std::string> read_record_arg(
    const PayloadJson& value, std::type_identity<CreateWatermarkInput>);

// ---- Stored designs ------------------------------------------------------

// Every design, newest first.
Result<std::vector<Watermark>> list_watermarks();
// One design; "Watermark not found" when there is no readable row.
Result<Watermark> get_watermark(std::int64_t watermark_id);
// Stores the input and answers the stored design read back on a second
// connection. Create and update refuse, before anything is stored, numbers
// the editor does not offer: a tile spacing below 0 or above 100 (NaN too), a
// size outside 1..50, an opacity outside 10..100, a rotation outside
// -180..180 and a margin outside 0..20 (the stored designs of older versions
// are still read, listed and used as they are).
Result<Watermark> create_watermark(const CreateWatermarkInput& input);
// Replaces all fields of the design; answers it read back.
Result<Watermark> update_watermark(std::int64_t watermark_id, const CreateWatermarkInput& input);
// Deleting an id without a row succeeds.
Status delete_watermark(std::int64_t watermark_id);

// ---- Editor helpers --------------------------------------------------------

// The bytes of a regular file of at most kMaxReadImageFileBytes (a FIFO or a
// device fails at once instead of blocking) that begins like a picture of a
// format the codec reads (sniff_image_format); any other file fails.
inline constexpr std::uint64_t kMaxReadImageFileBytes = 64ull * 1024 * 1024;
Result<std::vector<std::uint8_t>> read_image_file(const std::string& file_path);
// The path of one indexed image chosen at random, or none (also when the
// query fails: the editor then simply has no preview picture).
Result<std::optional<std::string>> get_random_preview_image();

// ---- Compositing -------------------------------------------------------------

// Draws the design onto a copy of `image` converted to 8-bit RGBA and answers
// that copy (same width and height). The copy's alpha channel is never
// changed. Fails for an image design without decodable image data, and for
// a design whose tile would exceed the pixel budget of the image codec, or
// whose tile, the image and its copy together would.
Result<codec::RasterImage> apply_watermark(const codec::RasterImage& image,
                                           const Watermark& design);

// How to decode a picture that is to be marked: the RGBA copy drawn on is
// made while the decode is held, so the two count together against the pixel
// budget and a picture whose copy would pass it is refused by its decoder,
// before either is allocated (a 20000 x 20000 grey PNG is 400 MB decoded and
// 1.6 GB as RGBA).
codec::DecodeOptions marked_picture_decode_options();

// apply_watermark for many images of one job (an export): the tile depends on
// the design and on the size s that an image's shorter side gives, so it is
// built once per size and kept (up to a bound in bytes) for the painter's
// life. Each answer is what apply_watermark answers for that image. Not for
// use by several threads at once: one painter per job.
class WatermarkPainter {
 public:
  explicit WatermarkPainter(Watermark design);
  Result<codec::RasterImage> apply(const codec::RasterImage& image);

 private:
  Watermark design_;
  std::map<std::uint32_t, codec::RasterImage> tiles_;  // by tile size, rotated
  std::uint64_t cached_bytes_ = 0;
};

// ---- Previews ------------------------------------------------------------------

// The JPEG (quality 75) of the image file at `image_path`, decoded by its
// extension, with the stored design drawn on it at full size.
Result<std::vector<std::uint8_t>> generate_watermark_preview(const std::string& image_path,
                                                             std::int64_t watermark_id);
// The same for an unsaved design (drawn as a design with id 0).
Result<std::vector<std::uint8_t>> generate_watermark_preview_from_input(
    const std::string& image_path, const CreateWatermarkInput& input);

}  // namespace quillory
