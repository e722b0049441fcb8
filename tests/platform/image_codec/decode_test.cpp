// Decoders against files written by the real libraries: layouts, first
// frames, foreign bytes, decompression bombs, DCT scaling and file reading.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <png.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <tiffio.h>
#include <webp/encode.h>
#include <webp/mux.h>
#include <zlib.h>

#include <chrono>
#include <cstring>
#include <map>

#include "platform/image_codec/decode_budget.h"
#include "platform/image_codec/fixtures.h"
#include "platform/image_codec/image_codec.h"

namespace quillory::codec {
namespace {

using test::ByteVector;

// Unwraps the result of an encoder that a test uses to make its input. A failure is recorded but
// doesn't end the test, which goes on with empty bytes. The message is evaluated only when the
// expectation fails, so error() isn't read on a result that holds a value.
ByteVector must(CodecResult<std::vector<std::uint8_t>> bytes) {
  EXPECT_TRUE(bytes.has_value()) << bytes.error();
  return bytes.value_or(ByteVector{});
}

// Works like must() for decoding: a failure is recorded and an empty image returned. Reading
// pixels from that image would go out of bounds, so assert the size first where a test can't rely
// on the decode.
RasterImage decode_ok(const ByteVector& bytes, ImageFormat format, const DecodeOptions& options = {}) {
  auto image = decode_image(bytes, format, options);
  EXPECT_TRUE(image.has_value()) << image.error();
  return image.value_or(RasterImage{});
}

// One pixel of an 8-bit image.
std::vector<int> pixel(const RasterImage& image, std::uint32_t x, std::uint32_t y) {
  std::vector<int> out;
  for (int c = 0; c < image.channels; ++c) {
    // Samples are interleaved and rows follow each other without padding: in an image 6 wide with
    // 3 channels, pixel (1, 1) starts at (6 + 1) * 3 = 21. The coordinates aren't checked.
    // Widening y first keeps the product out of 32-bit arithmetic.
    out.push_back(image.samples[(std::size_t{y} * image.width + x) * image.channels + c]);
  }
  return out;
}

// --- One file per format, for the round trips and the rejection matrix.

ByteVector bmp_of(const RasterImage& rgb) {
  test::BmpLayout desc{.width = static_cast<std::int32_t>(rgb.width),
                       .height = static_cast<std::int32_t>(rgb.height)};
  // BMP rows are padded to a multiple of four bytes: 6 pixels take 18 bytes, so the stride is 20.
  // The assign below leaves the padding zero.
  const std::size_t stride = (rgb.width * 3 + 3) / 4 * 4;
  desc.pixel_data.assign(stride * rgb.height, 0);
  for (std::uint32_t y = 0; y < rgb.height; ++y) {
    const std::uint32_t file_row = rgb.height - 1 - y;  // bottom-up
    for (std::uint32_t x = 0; x < rgb.width; ++x) {
      const auto p = pixel(rgb, x, y);
      std::uint8_t* out = desc.pixel_data.data() + stride * file_row + x * 3;
      // BMP stores a pixel as blue, green, red, so the channels are written in reverse.
      out[0] = static_cast<std::uint8_t>(p[2]), out[1] = static_cast<std::uint8_t>(p[1]),
      out[2] = static_cast<std::uint8_t>(p[0]);
    }
  }
  return test::write_bmp(desc);
}

ByteVector gif_of(int width, int height) {
  ByteVector palette;
  // Entry i is the colour (i, 255 - i, 7), so a decoded pixel tells which index it came from.
  for (int i = 0; i < 256; ++i) palette.insert(palette.end(), {std::uint8_t(i), std::uint8_t(255 - i), 7});
  test::GifFrame frame;
  // Neighbouring pixels differ by 3 in their index. At 6 x 5 the highest is 29 * 3 = 87, so
  // nothing wraps around.
  for (int i = 0; i < width * height; ++i) frame.indices.push_back(static_cast<std::uint8_t>(i * 3));
  return test::write_gif(width, height, palette, {frame});
}

std::map<ImageFormat, ByteVector> one_file_per_format() {
  // All files but the GIF hold this picture. The GIF has indices of its own, because the picture
  // would first have to be reduced to a palette.
  const RasterImage rgb = test::pattern_image(6, 5, 3);
  return {
      {ImageFormat::jpeg, must(encode_jpeg(rgb, 90))},
      {ImageFormat::png, must(encode_png(rgb))},
      {ImageFormat::webp, must(encode_webp_lossless(rgb))},
      {ImageFormat::gif, gif_of(6, 5)},
      {ImageFormat::bmp, bmp_of(rgb)},
      {ImageFormat::tiff, test::write_tiff(6, 5, PHOTOMETRIC_RGB, 3, 8, rgb.samples)},
  };
}

TEST(CodecDecodeTest, LosslessFormatsGiveBackTheStoredPixels) {
  const RasterImage rgb = test::pattern_image(6, 5, 3);
  const auto files = one_file_per_format();
  // JPEG is left out because it is lossy, and GIF is checked separately below against its own
  // palette.
  for (const ImageFormat format :
       {ImageFormat::png, ImageFormat::webp, ImageFormat::bmp, ImageFormat::tiff}) {
    SCOPED_TRACE(static_cast<int>(format));
    const RasterImage image = decode_ok(files.at(format), format);
    EXPECT_EQ(image.width, 6u);
    EXPECT_EQ(image.height, 5u);
    EXPECT_EQ(image.channels, 3);
    EXPECT_EQ(image.bits_per_sample, 8);
    EXPECT_EQ(image.samples, rgb.samples);
  }
  const RasterImage gif = decode_ok(files.at(ImageFormat::gif), ImageFormat::gif);
  ASSERT_EQ(gif.width, 6u);
  // Pixel (1, 0) has index 1 * 3 = 3, which gives (3, 252, 7). Pixel (0, 1) is the seventh in a
  // row of six, so its index is 6 * 3 = 18 and its colour (18, 237, 7). Both are opaque.
  EXPECT_THAT(pixel(gif, 1, 0), testing::ElementsAre(3, 252, 7, 255));
  EXPECT_THAT(pixel(gif, 0, 1), testing::ElementsAre(18, 237, 7, 255));
}

// The fallback tries every decoder on unknown bytes: each must refuse what
// is not its own format, and all must refuse text.
TEST(CodecDecodeTest, EachDecoderRefusesOtherFormats) {
  auto files = one_file_per_format();
  const ByteVector text = {'h', 'e', 'l', 'l', 'o', ' ', 'w', 'o', 'r', 'l', 'd', '\n'};
  for (const ImageFormat decoder : kTrialOrder) {
    for (const auto& [content, bytes] : files) {
      SCOPED_TRACE(testing::Message() << "decoder " << int(decoder) << " content " << int(content));
      // The comparison checks both directions: a decoder must accept its own file and refuse each
      // of the others.
      EXPECT_EQ(decode_image(bytes, decoder).has_value(), decoder == content);
    }
    EXPECT_FALSE(decode_image(text, decoder).has_value());
    EXPECT_FALSE(decode_image(ByteVector{}, decoder).has_value());
  }
}

ByteVector be16(std::initializer_list<std::uint16_t> values) {
  ByteVector out;
  // PNG stores 16-bit samples with the high byte first, so 0x1234 becomes 0x12, 0x34.
  for (const auto v : values) out.insert(out.end(), {std::uint8_t(v >> 8), std::uint8_t(v & 0xff)});
  return out;
}

TEST(CodecDecodeTest, LayoutsConvertToEightBitRgbAndRgba) {
  struct Case {
    const char* name;
    ByteVector bytes;
    ImageFormat format;
    std::vector<int> rgba_first_pixel;  // after to_rgba8
    // Zero asks for exact values. The JPEG cases and the TIFF with alpha are allowed to differ by
    // a few steps.
    int tolerance = 0;
  };
  const std::vector<Case> cases = {
      {"png 16-bit rgb", test::write_png(1, 1, PNG_COLOR_TYPE_RGB, 16, be16({0xffff, 0x8080, 0x1234})),
       ImageFormat::png, {255, 128, 18, 255}},
      {"png 16-bit grey+alpha", test::write_png(1, 1, PNG_COLOR_TYPE_GRAY_ALPHA, 16, be16({0x4000, 0x0000})),
       ImageFormat::png, {64, 64, 64, 0}},
      {"png grey", test::write_png(1, 1, PNG_COLOR_TYPE_GRAY, 8, {77}), ImageFormat::png, {77, 77, 77, 255}},
      {"png 1-bit grey", test::write_png(2, 1, PNG_COLOR_TYPE_GRAY, 1, {0x80}), ImageFormat::png,
       {255, 255, 255, 255}},
      {"png palette with tRNS", test::write_png(1, 1, PNG_COLOR_TYPE_PALETTE, 8, {1}, {0, 0, 0, 10, 20, 30}, {255, 99}),
       ImageFormat::png, {10, 20, 30, 99}},
      {"tiff 16-bit grey", test::write_tiff(1, 1, PHOTOMETRIC_MINISBLACK, 1, 16, {0x00, 0x80}),
       ImageFormat::tiff, {128, 128, 128, 255}},
      {"tiff palette", test::write_tiff(1, 1, PHOTOMETRIC_PALETTE, 1, 8, {1}, false,
                                        [] {
                                          std::vector<std::uint16_t> map(3 * 256, 0);
                                          // A TIFF colour map holds all reds, then all greens,
                                          // then all blues, 256 entries each. Entry 1 is therefore
                                          // spread over 1, 257 and 513, and its 16-bit values
                                          // reduce to 255, 128 and 1.
                                          map[1] = 0xffff, map[256 + 1] = 0x8080, map[512 + 1] = 0x0101;
                                          return map;
                                        }()),
       ImageFormat::tiff, {255, 128, 1, 255}},
      {"tiff cmyk", test::write_tiff(1, 1, PHOTOMETRIC_SEPARATED, 4, 8, {0, 255, 0, 0}), ImageFormat::tiff,
       {255, 0, 255, 255}},
      {"tiff rgba unassociated", test::write_tiff(1, 1, PHOTOMETRIC_RGB, 4, 8, {200, 100, 50, 128}, true),
       ImageFormat::tiff, {200, 100, 50, 128}, 2},
      {"jpeg grey", must(encode_jpeg(test::flat_image(8, 8, {90}), 100)), ImageFormat::jpeg,
       {90, 90, 90, 255}, 1},
      {"jpeg cmyk", test::write_cmyk_jpeg(8, 8, [] {
         ByteVector v;
         // The samples are inverted, 255 meaning no ink: only the second channel, magenta, is
         // printed, so the expected colour is (255, 0, 255). The TIFF case above states the same
         // colour with plain ink amounts.
         for (int i = 0; i < 64; ++i) v.insert(v.end(), {255, 0, 255, 255});
         return v;
       }()),
       ImageFormat::jpeg, {255, 0, 255, 255}, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RasterImage decoded = decode_ok(c.bytes, c.format);
    // Both conversions start from the same decoded image, so each has to cope with the layout the
    // decoder chose, be it grey, 16-bit or with alpha.
    const RasterImage rgba = to_rgba8(decoded);
    ASSERT_EQ(rgba.channels, 4);
    const auto got = pixel(rgba, 0, 0);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(got[i], c.rgba_first_pixel[i], c.tolerance) << "channel " << i;
    const RasterImage rgb = to_rgb8(decoded);
    ASSERT_EQ(rgb.channels, 3);
    EXPECT_EQ(rgb.bits_per_sample, 8);
    // The exact size shows that the rows are packed and no alpha channel is left in.
    EXPECT_EQ(rgb.samples.size(), std::size_t{decoded.width} * decoded.height * 3);
  }
}

TEST(CodecDecodeTest, BmpVariants) {
  // Palettes are BGRx: index 0 red, index 1 blue.
  struct Case {
    const char* name;
    test::BmpLayout desc;
    // Two opposite corners are compared, chosen so that a wrong row order or a wrong palette entry
    // shows with few pixels.
    std::vector<int> top_left, bottom_right;
  };
  std::vector<Case> cases;
  // 8-bit palette, 2x2 bottom-up: file row 0 is the bottom row.
  cases.push_back({"8-bit palette",
                   {.width = 2, .height = 2, .bits = 8, .palette_bgrx = {0, 0, 255, 0, 255, 0, 0, 0},
                    .pixel_data = {1, 1, 0, 0, /*top:*/ 0, 1, 0, 0}},
                   {255, 0, 0}, {0, 0, 255}});
  // 1-bit: bits 10 in the top row.
  cases.push_back({"1-bit palette",
                   {.width = 2, .height = 2, .bits = 1, .palette_bgrx = {0, 0, 0, 0, 255, 255, 255, 0},
                    .pixel_data = {0x40, 0, 0, 0, 0x80, 0, 0, 0}},
                   {255, 255, 255}, {255, 255, 255}});
  // RLE8: bottom row "run of 3 x index 1", end of line, top row absolute
  // [0, 1, 1] padded to an even length, end of bitmap.
  cases.push_back({"rle8",
                   {.width = 3, .height = 2, .bits = 8, .compression = 1,
                    .palette_bgrx = {0, 0, 255, 0, 255, 0, 0, 0},
                    .pixel_data = {3, 1, 0, 0, 0, 3, 0, 1, 1, 0, 0, 1}},
                   {255, 0, 0}, {0, 0, 255}});
  // RLE4: top row run of 2 pixels alternating 1,0 (nibbles 0x10), bottom row 0x01.
  cases.push_back({"rle4",
                   {.width = 2, .height = 2, .bits = 4, .compression = 2,
                    .palette_bgrx = {0, 0, 255, 0, 255, 0, 0, 0},
                    .pixel_data = {2, 0x01, 0, 0, 2, 0x10, 0, 1}},
                   {0, 0, 255}, {0, 0, 255}});
  // 16-bit 5-6-5 bit fields: white top-left, pure red elsewhere.
  cases.push_back({"16-bit 565",
                   {.width = 2, .height = 2, .bits = 16, .compression = 3, .masks = {0xf800, 0x07e0, 0x001f},
                    .pixel_data = {0x00, 0xf8, 0x00, 0xf8, 0xff, 0xff, 0x00, 0xf8}},
                   {255, 255, 255}, {255, 0, 0}});
  // 32-bit with an alpha mask in a V4 header, top-down (negative height).
  cases.push_back({"32-bit alpha top-down",
                   {.width = 1, .height = -2, .bits = 32, .compression = 3, .header_size = 108,
                    .masks = {0x00ff0000, 0x0000ff00, 0x000000ff, 0xff000000},
                    .pixel_data = {30, 20, 10, 40, 3, 2, 1, 255}},
                   {10, 20, 30, 40}, {1, 2, 3, 255}});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RasterImage image = decode_ok(test::write_bmp(c.desc), ImageFormat::bmp);
    // The length of the expected vector also states the channel count: only the case with an alpha
    // mask expects four, the others three.
    ASSERT_EQ(image.channels, c.top_left.size());
    EXPECT_EQ(pixel(image, 0, 0), c.top_left);
    EXPECT_EQ(pixel(image, image.width - 1, image.height - 1), c.bottom_right);
  }
}

TEST(CodecDecodeTest, GifGivesItsFirstFrameOnTheScreenCanvas) {
  const ByteVector palette = {0, 0, 0, 255, 0, 0, 0, 255, 0};
  // The frame covers (1, 1) to (2, 2) of a 4 x 4 screen. Its indices run row by row, so the 0
  // lands on (2, 1) and must come out transparent.
  test::GifFrame first{.left = 1, .top = 1, .width = 2, .height = 2, .indices = {1, 0, 1, 1}, .transparent = 0};
  // This frame would paint the whole screen green, so none of the pixels checked below could pass
  // if it were drawn.
  test::GifFrame second{.indices = ByteVector(16, 2)};
  const RasterImage image = decode_ok(test::write_gif(4, 4, palette, {first, second}), ImageFormat::gif);
  ASSERT_EQ(image.width, 4u);
  ASSERT_EQ(image.channels, 4);
  EXPECT_THAT(pixel(image, 0, 0), testing::ElementsAre(0, 0, 0, 0));  // outside the frame
  EXPECT_THAT(pixel(image, 1, 1), testing::ElementsAre(255, 0, 0, 255));
  EXPECT_THAT(pixel(image, 2, 1), testing::ElementsAre(0, 0, 0, 0));  // transparent index
  EXPECT_THAT(pixel(image, 2, 2), testing::ElementsAre(255, 0, 0, 255));
}

TEST(CodecDecodeTest, InterlacedGifRowsLandInPlace) {
  const ByteVector palette = {0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5, 5, 5, 6, 6, 6, 7, 7, 7,
                              8, 8, 8, 9, 9, 9};
  // Row y has the grey value y, so any misplaced row shows. An interlaced GIF stores its rows in
  // four passes, for ten rows 0 and 8, then 4, then 2 and 6, then the odd ones.
  test::GifFrame frame{.indices = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, .interlaced = true};
  const RasterImage image = decode_ok(test::write_gif(1, 10, palette, {frame}), ImageFormat::gif);
  for (std::uint32_t y = 0; y < 10; ++y) EXPECT_EQ(pixel(image, 0, y)[0], static_cast<int>(y));
}

// An APNG whose default image is the first frame, followed by a second
// frame that a plain PNG reader must not show.
ByteVector make_apng() {
  // Both pictures have the same size and layout, so the header taken from the red file also fits
  // the green data.
  const ByteVector red = must(encode_png(test::flat_image(2, 2, {255, 0, 0})));
  const ByteVector green = must(encode_png(test::flat_image(2, 2, {0, 255, 0})));
  // A PNG chunk is length, type, data and checksum. The length counts the data alone, while the
  // checksum covers type and data, hence the separate body.
  auto chunk = [](const char* type, const ByteVector& data) {
    ByteVector out;
    const auto n = static_cast<std::uint32_t>(data.size());
    out.insert(out.end(), {std::uint8_t(n >> 24), std::uint8_t(n >> 16), std::uint8_t(n >> 8), std::uint8_t(n)});
    ByteVector body(type, type + 4);
    body.insert(body.end(), data.begin(), data.end());
    const auto crc = static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size())));
    out.insert(out.end(), body.begin(), body.end());
    out.insert(out.end(), {std::uint8_t(crc >> 24), std::uint8_t(crc >> 16), std::uint8_t(crc >> 8), std::uint8_t(crc)});
    return out;
  };
  auto idat_of = [](const ByteVector& png) {  // the payload of the first IDAT
    // The walk begins after the 8-byte signature. Each step skips the data and 12 more bytes for
    // length, type and checksum: IHDR at 8 has 13 bytes of data, so the next chunk is at 33.
    for (std::size_t at = 8; at + 8 < png.size();) {
      const std::uint32_t n = (png[at] << 24) | (png[at + 1] << 16) | (png[at + 2] << 8) | png[at + 3];
      if (std::memcmp(&png[at + 4], "IDAT", 4) == 0) return ByteVector(&png[at + 8], &png[at + 8 + n]);
      at += 12 + n;
    }
    return ByteVector{};
  };
  auto fctl = [](std::uint32_t sequence) {
    // In order: sequence number, width 2, height 2, offsets 0 and 0, a delay of 1/10 second, then
    // the dispose and blend modes. Only the low byte of the sequence is filled, which is enough
    // for the values used here.
    ByteVector d = {0, 0, 0, std::uint8_t(sequence), 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 10, 0, 0};
    return d;
  };
  ByteVector out(red.begin(), red.begin() + 33);  // signature + IHDR
  // Two frames, and a play count of zero, which means repeating forever.
  const ByteVector actl = {0, 0, 0, 2, 0, 0, 0, 0};
  auto append = [&](const ByteVector& bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); };
  append(chunk("acTL", actl));
  append(chunk("fcTL", fctl(0)));
  append(chunk("IDAT", idat_of(red)));
  append(chunk("fcTL", fctl(1)));
  // Frame data after the first frame begins with a sequence number. It shares one counter with the
  // fcTL chunks, which took 0 and 1.
  ByteVector fdat = {0, 0, 0, 2};
  const ByteVector green_data = idat_of(green);
  fdat.insert(fdat.end(), green_data.begin(), green_data.end());
  append(chunk("fdAT", fdat));
  append(chunk("IEND", {}));
  return out;
}

ByteVector make_animated_webp() {
  WebPAnimEncoderOptions options;
  WebPAnimEncoderOptionsInit(&options);
  WebPAnimEncoder* encoder = WebPAnimEncoderNew(3, 2, &options);
  WebPConfig config;
  WebPConfigInit(&config);
  // Lossless coding lets the test compare the exact colour.
  config.lossless = 1;
  int timestamp = 0;
  for (const std::uint8_t red : {std::uint8_t{200}, std::uint8_t{10}}) {
    const RasterImage frame = test::flat_image(3, 2, {red, 50, 60, 255});
    WebPPicture picture;
    WebPPictureInit(&picture);
    picture.width = 3, picture.height = 2, picture.use_argb = 1;
    // The stride is in bytes: 3 pixels of 4 bytes make 12.
    WebPPictureImportRGBA(&picture, frame.samples.data(), 12);
    WebPAnimEncoderAdd(encoder, &picture, timestamp, &config);
    WebPPictureFree(&picture);
    timestamp += 100;
  }
  // A null frame ends the animation. Its timestamp of 200 gives the second frame, which starts at
  // 100, its duration.
  WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr);
  WebPData data;
  WebPDataInit(&data);
  WebPAnimEncoderAssemble(encoder, &data);
  // The bytes are copied out first, because clearing the WebPData frees the memory they lie in.
  ByteVector out(data.bytes, data.bytes + data.size);
  WebPDataClear(&data);
  WebPAnimEncoderDelete(encoder);
  return out;
}

TEST(CodecDecodeTest, AnimationsGiveTheirFirstFrame) {
  const RasterImage png = decode_ok(make_apng(), ImageFormat::png);
  // The second frame of the APNG is green and that of the WebP has red 10 instead of 200, so
  // showing either would fail here.
  EXPECT_THAT(pixel(png, 1, 1), testing::ElementsAre(255, 0, 0));
  const RasterImage webp = decode_ok(make_animated_webp(), ImageFormat::webp);
  ASSERT_EQ(webp.width, 3u);
  EXPECT_THAT(pixel(webp, 2, 1), testing::ElementsAre(200, 50, 60, 255));
}

// --- Decompression bombs: a few bytes claiming a huge image.

void put_be32(ByteVector& bytes, std::size_t at, std::uint32_t v) {
  // Overwrites four bytes in place, high byte first. The vector must already reach past at + 3,
  // since nothing is grown or checked.
  bytes[at] = std::uint8_t(v >> 24), bytes[at + 1] = std::uint8_t(v >> 16);
  bytes[at + 2] = std::uint8_t(v >> 8), bytes[at + 3] = std::uint8_t(v);
}

ByteVector png_claiming(std::uint32_t width, std::uint32_t height) {
  ByteVector png = must(encode_png(test::flat_image(1, 1, {1, 2, 3})));
  // IHDR follows the 8-byte signature: its length is at 8, its type at 12, the width at 16 and the
  // height at 20.
  put_be32(png, 16, width);
  put_be32(png, 20, height);
  // The checksum at 29 covers the type and the 13 data bytes, 17 in all from offset 12. Without a
  // new one the file would count as corrupt and never reach the size check.
  put_be32(png, 29, static_cast<std::uint32_t>(crc32(0, png.data() + 12, 17)));
  return png;
}

ByteVector jpeg_claiming(std::uint16_t side) {
  ByteVector jpeg = must(encode_jpeg(test::flat_image(8, 8, {1, 2, 3}), 80));
  // The search starts after the two-byte start marker and stops at the first frame header. Height
  // and width get the same value, high byte first.
  for (std::size_t at = 2; at + 8 < jpeg.size(); ++at) {
    if (jpeg[at] == 0xff && jpeg[at + 1] == 0xc0) {  // SOF0: length, precision, height, width
      jpeg[at + 5] = jpeg[at + 7] = std::uint8_t(side >> 8);
      jpeg[at + 6] = jpeg[at + 8] = std::uint8_t(side & 0xff);
      break;
    }
  }
  return jpeg;
}

ByteVector webp_claiming_largest() {
  ByteVector webp = must(encode_webp_lossless(test::flat_image(1, 1, {1, 2, 3})));
  // VP8L header after "RIFF....WEBPVP8L....": signature byte, then 14-bit
  // width-1 and height-1, alpha bit, version.
  const std::uint32_t bits = 16382u | (16382u << 14) | (webp[24] & 0x10 ? 1u << 28 : 0u);
  // The four bytes are written low byte first, right after the signature byte at 20.
  for (int i = 0; i < 4; ++i) webp[21 + i] = std::uint8_t(bits >> (8 * i));
  return webp;
}

ByteVector tiff_claiming_largest() {
  ByteVector tiff = test::write_tiff(1, 1, PHOTOMETRIC_RGB, 3, 8, {1, 2, 3});
  // Bytes 4 to 7 of the header hold the offset of the directory, low byte first. The directory
  // starts with a two-byte entry count, followed by entries of 12 bytes each.
  const std::uint32_t ifd = tiff[4] | (tiff[5] << 8) | (tiff[6] << 16) | (tiff[7] << 24);
  const unsigned entries = tiff[ifd] | (tiff[ifd + 1] << 8);
  for (unsigned i = 0; i < entries; ++i) {
    std::uint8_t* e = &tiff[ifd + 2 + i * 12];
    const unsigned tag = e[0] | (e[1] << 8), type = e[2] | (e[3] << 8);
    // Tags 256 and 257 are the width and the height. The value sits in the entry itself from byte
    // 8, and how much fits depends on the type: a 16-bit one (type 3) takes at most 65535,
    // otherwise 100000 is written.
    if (tag == 256 || tag == 257) {
      if (type == 3) {
        e[8] = e[9] = 0xff;
      } else {
        e[8] = 0xa0, e[9] = 0x86, e[10] = 0x01;  // 100000
      }
    }
  }
  return tiff;
}

TEST(CodecDecodeTest, HugeClaimedSizesAreRefusedBeforeAllocating) {
  ByteVector gif = gif_of(2, 2);
  gif[6] = gif[7] = gif[8] = gif[9] = 0xff;  // 65535 x 65535 screen
  const struct {
    const char* name;
    ByteVector bytes;
    ImageFormat format;
  } cases[] = {
      {"png", png_claiming(100000, 100000), ImageFormat::png},
      {"jpeg", jpeg_claiming(65500), ImageFormat::jpeg},
      {"webp", webp_claiming_largest(), ImageFormat::webp},
      {"gif", gif, ImageFormat::gif},
      {"bmp", test::write_bmp({.width = 100000, .height = 100000, .pixel_data = {0, 0, 0, 0}}),
       ImageFormat::bmp},
      {"tiff", tiff_claiming_largest(), ImageFormat::tiff},
      // Few pixels, but a 600 MB strip: libtiff's own memory limit refuses it.
      {"tiff strip", test::write_tiff_needing_strip_of(1000, 1000, 597), ImageFormat::tiff},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto image = decode_image(c.bytes, c.format);
    ASSERT_FALSE(image.has_value());
    // Callers tell "too large" from "corrupt" by this.
    EXPECT_TRUE(exceeds_decode_budget(image.error())) << image.error();
  }
}

// A decoder's own working copies (CMYK samples beside their RGB, the upright
// turn of an oriented JPEG, the canvases of an animation) count with the
// picture: each case reserves just what leaves no room for them, and a
// decode that makes no such copy still fits in the same room.
TEST(CodecDecodeTest, WorkingCopiesOfTheDecoderCountAgainstTheBudget) {
  const RasterImage quadrants = test::quadrant_image(64, 48);
  const struct {
    const char* name;
    ByteVector bytes;
    ImageFormat format;
    std::uint64_t counted_before;  // bytes a pixel the decode counted without its copies
    bool refused;
  } cases[] = {
      {"turned JPEG", test::oriented_jpeg(quadrants, 6), ImageFormat::jpeg, 3, true},
      {"upright JPEG", test::oriented_jpeg(quadrants, 1), ImageFormat::jpeg, 3, false},
      {"CMYK JPEG", test::write_cmyk_jpeg(64, 48, ByteVector(64 * 48 * 4, 90)), ImageFormat::jpeg,
       4, true},
      {"animated WebP", make_animated_webp(), ImageFormat::webp, 4, true},
      {"TIFF", test::write_tiff(64, 48, PHOTOMETRIC_RGB, 3, 8, quadrants.samples),
       ImageFormat::tiff, 4, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The decode without a reservation shows that the file is sound, so a refusal below can only
    // come from the reservation. It also gives the pixel count, which turning the picture doesn't
    // change.
    const RasterImage image = decode_ok(c.bytes, c.format);
    const std::uint64_t pixels = std::uint64_t{image.width} * image.height;
    DecodeOptions options;
    // This leaves counted_before bytes a pixel plus the remainder of the division, which is less
    // than one byte a pixel. With 64 x 48 = 3072 pixels and 3 bytes, that is at least 9216 and
    // under 12288 bytes: the upright JPEG fits, and a second copy of the picture doesn't.
    options.reserved_bytes_per_pixel = kDecodeBudgetBytes / pixels - c.counted_before;
    const auto decoded = decode_image(c.bytes, c.format, options);
    EXPECT_EQ(!decoded.has_value(), c.refused);
    if (!decoded) {
      EXPECT_TRUE(exceeds_decode_budget(decoded.error())) << decoded.error();
    }
  }
}

// Peak resident memory of this process so far, in bytes.
std::uint64_t peak_resident_bytes() {
  // The figure is a high-water mark that never falls, so a caller has to compare two readings.
  // Linux gives it in kilobytes, hence the factor below.
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<std::uint64_t>(usage.ru_maxrss) * 1024;
}

TEST(CodecDecodeTest, TruncatedBmpWithinTheBudgetIsRefusedBeforeAllocating) {
  // 16,777,234 x 7 at 32 bits is 470 MB of pixels, within the budget, but
  // the file holds one pixel: refused without touching the pixels.
  const ByteVector bmp =
      test::write_bmp({.width = 16777234, .height = 7, .bits = 32, .pixel_data = {0, 0, 0, 0}});
  const std::uint64_t before = peak_resident_bytes();
  const auto image = decode_image(bmp, ImageFormat::bmp);
  ASSERT_FALSE(image.has_value());
  EXPECT_EQ(image.error(), "BMP: truncated pixel data");
  // Only touched pages count as resident. Filling the claimed pixels would add about 470 MB, while
  // 64 MiB leaves room for ordinary allocations.
  EXPECT_LT(peak_resident_bytes() - before, std::uint64_t{64} << 20);
}

TEST(CodecDecodeTest, JpegDecodesAtTheSmallestScaleCoveringTheMinimum) {
  const ByteVector jpeg = must(encode_jpeg(test::pattern_image(800, 600, 3), 85));
  // The scales seen here are 1/8, 1/4, 1/2 and full size, and both sides must reach the minimum.
  // 1/8 gives 100 x 75, so asking for 101 x 75 or 100 x 76 moves up to 200 x 150. A width of 401
  // is just over half and needs the full size. A minimum above the stored size doesn't enlarge the
  // picture.
  const struct {
    std::optional<Size> minimum;
    Size decoded;
  } cases[] = {
      {std::nullopt, {800, 600}}, {Size{100, 75}, {100, 75}}, {Size{101, 75}, {200, 150}},
      {Size{100, 76}, {200, 150}}, {Size{400, 300}, {400, 300}}, {Size{401, 1}, {800, 600}},
      {Size{2000, 2000}, {800, 600}},
  };
  for (const auto& c : cases) {
    DecodeOptions options;
    std::optional<Size> seen;
    if (c.minimum) {
      options.minimum_size = [&](Size stored) {
        // Keeping the argument shows that the callback ran, and that it was given the stored size
        // rather than a scaled one.
        seen = stored;
        return *c.minimum;
      };
    }
    const RasterImage image = decode_ok(jpeg, ImageFormat::jpeg, options);
    EXPECT_EQ((Size{image.width, image.height}), c.decoded);
    // The source size stays that of the stored picture, whatever scale was decoded.
    EXPECT_EQ((Size{image.source_width, image.source_height}), (Size{800, 600}));
    if (c.minimum) {
      EXPECT_EQ(seen, (Size{800, 600}));
    }
  }
  // Other formats ignore the request.
  DecodeOptions options{.minimum_size = [](Size) { return Size{1, 1}; }};
  const RasterImage png = decode_ok(must(encode_png(test::pattern_image(64, 32, 3))), ImageFormat::png, options);
  EXPECT_EQ((Size{png.width, png.height}), (Size{64, 32}));
}

TEST(CodecReadFileTest, OnlyRegularFilesWithinTheBound) {
  test::TempDir dir;
  test::write_file(dir / "a.jpg", {1, 2, 3, 4, 5});
  // Nobody writes to this pipe, so a plain blocking open for reading would hang the test instead
  // of failing it. The pipe and the folder have a picture's extension, so the name can't be the
  // reason for refusing them.
  ASSERT_EQ(::mkfifo((dir / "fifo.jpg").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "folder.jpg");
  std::filesystem::create_symlink(dir / "a.jpg", dir / "link.jpg");

  // The bound is inclusive: five bytes pass with a limit of 5 and are refused below with a limit
  // of 4. A link is followed and judged by its target.
  EXPECT_EQ(read_regular_file(dir / "a.jpg", 5).value(), (ByteVector{1, 2, 3, 4, 5}));
  EXPECT_EQ(read_regular_file(dir / "link.jpg", 5).value(), (ByteVector{1, 2, 3, 4, 5}));
  for (const char* refused : {"fifo.jpg", "folder.jpg", "missing.jpg"}) {
    SCOPED_TRACE(refused);
    EXPECT_FALSE(read_regular_file(dir / refused, 100).has_value());
  }
  EXPECT_FALSE(read_regular_file(dir / "a.jpg", 4).has_value());
  // The function that reads and decodes in one step must refuse the pipe as well.
  EXPECT_FALSE(decode_image_file(dir / "fifo.jpg", ImageFormat::jpeg).has_value());
}

TEST(CodecFormatTest, ExtensionsNameFormatsInAnyCase) {
  // Extensions are given without their dot and must match as a whole: "jpgx" names no format
  // although it starts with "jpg", and neither does an empty extension.
  const std::pair<const char*, std::optional<ImageFormat>> cases[] = {
      {"jpg", ImageFormat::jpeg}, {"JPEG", ImageFormat::jpeg}, {"jfif", ImageFormat::jpeg},
      {"png", ImageFormat::png},  {"apng", ImageFormat::png},  {"WebP", ImageFormat::webp},
      {"gif", ImageFormat::gif},  {"bmp", ImageFormat::bmp},   {"tif", ImageFormat::tiff},
      {"TIFF", ImageFormat::tiff}, {"txt", std::nullopt},      {"", std::nullopt},
      {"jpgx", std::nullopt},
  };
  for (const auto& [extension, format] : cases) {
    EXPECT_EQ(format_from_extension(extension), format) << extension;
  }
}

}  // namespace
}  // namespace quillory::codec
