// Stored designs: round trips, order, lenient rows, failures, and the two
// editor helpers.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cmath>
#include <limits>
#include <optional>

#include <nlohmann/json.hpp>

#include "platform/image_codec/fixtures.h"
#include "support/data_dir_test.h"
#include "watermarks/watermarks.h"

namespace quillory {
namespace {

class WatermarksDesigns : public testing::TempDataDirTest {
 protected:
  void sql(const std::string& statement) {
    Connection connection = open_migrated();
    auto done = connection.exec(statement);
    ASSERT_TRUE(done.has_value()) << done.error().message;
  }
};

CreateWatermarkInput full_input() {
  CreateWatermarkInput input;
  input.name = "Studio";
  input.watermark_type = WatermarkType::image;
  input.text_content = "© Studio";
  input.text_color = "#ABCDEF";
  input.image_data = std::vector<std::uint8_t>{0, 1, 254, 255};
  input.image_format = "png";
  input.mode = WatermarkMode::tiled;
  input.position = WatermarkPosition::middle_left;
  input.tile_spacing_x = 0.1;
  input.tile_spacing_y = 12.5;
  input.size_percent = 33;
  input.opacity = 55.5;
  input.rotation = -45;
  input.margin_percent = 0;
  return input;
}

// Designs are answered as text written straight from the record: the exact
// form for a small design, and for any design a text that a JSON reader
// reads back to the same fields, the numbers to the same doubles.
TEST(WatermarksDesignText, ReadsBackToTheSameDesign) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  Watermark full;
  static_cast<CreateWatermarkInput&>(full) = full_input();
  full.id = 9;
  EXPECT_EQ(design_json_text(full),
            R"({"id":9,"name":"Studio","watermark_type":"image","text_content":"© Studio",)"
            R"("text_color":"#ABCDEF","image_data":[0,1,254,255],"image_format":"png",)"
            R"("mode":"tiled","position":"middle_left","tile_spacing_x":0.1,"tile_spacing_y":12.5,)"
            R"("size_percent":33.0,"opacity":55.5,"rotation":-45.0,"margin_percent":0.0})");
  Watermark bare;
  Watermark odd = full;
  odd.id = std::numeric_limits<std::int64_t>::min();
  odd.name = "quote\" back\\ tab\t ctl\x01 bad\xff caf\xc3\xa9";
  odd.text_content = "";
  odd.text_color = std::nullopt;
  odd.image_data = std::vector<std::uint8_t>{};
  odd.image_format = "\x7f";
  odd.tile_spacing_x = nan;
  odd.tile_spacing_y = -inf;
  odd.size_percent = 1e300;
  odd.opacity = 33.333333333333336;
  odd.rotation = -0.0;
  odd.margin_percent = 5e-324;
  Watermark large = full;
  large.image_data = std::vector<std::uint8_t>(300000);
  for (std::size_t i = 0; i < large.image_data->size(); ++i) (*large.image_data)[i] = i % 253;
  large.size_percent = 1.7976931348623157e308;
  large.opacity = 1e15;
  large.rotation = 1e-7;
  const std::vector<Watermark> designs = {full, bare, odd, large};

  const auto number = [nan](const nlohmann::json& value) {
    return value.is_null() ? nan : value.get<double>();
  };
  const auto same = [](double sent, double read) {
    if (!std::isfinite(sent)) return std::isnan(read);  // written as null
    return sent == read && std::signbit(sent) == std::signbit(read);
  };
  const auto text = [](const nlohmann::json& value) {
    return value.is_null() ? std::optional<std::string>() : value.get<std::string>();
  };
  const nlohmann::json list = nlohmann::json::parse(designs_json_text(designs));
  ASSERT_EQ(list.size(), designs.size());
  for (std::size_t i = 0; i < designs.size(); ++i) {
    const Watermark& d = designs[i];
    const std::string one = design_json_text(d);
    const auto read = nlohmann::json::parse(one, nullptr, false);
    ASSERT_FALSE(read.is_discarded()) << one.substr(0, 200);
    EXPECT_EQ(read, list[i]) << i;
    std::vector<std::string> keys;
    const auto in_order = nlohmann::ordered_json::parse(one);
    for (const auto& item : in_order.items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{
                        "id", "name", "watermark_type", "text_content", "text_color", "image_data",
                        "image_format", "mode", "position", "tile_spacing_x", "tile_spacing_y",
                        "size_percent", "opacity", "rotation", "margin_percent"}));
    EXPECT_EQ(read["id"].get<std::int64_t>(), d.id);
    if (i != 2) EXPECT_EQ(read["name"].get<std::string>(), d.name);  // odd's holds invalid UTF-8
    EXPECT_EQ(text(read["text_content"]), d.text_content) << i;
    EXPECT_EQ(text(read["text_color"]), d.text_color) << i;
    if (d.image_data) {
      EXPECT_EQ(read["image_data"].get<std::vector<std::uint8_t>>(), *d.image_data) << i;
    } else {
      EXPECT_TRUE(read["image_data"].is_null()) << i;
    }
    const double numbers[] = {d.tile_spacing_x, d.tile_spacing_y, d.size_percent,
                              d.opacity,        d.rotation,       d.margin_percent};
    const char* keys_of_numbers[] = {"tile_spacing_x", "tile_spacing_y", "size_percent",
                                     "opacity",        "rotation",       "margin_percent"};
    for (int k = 0; k < 6; ++k) {
      EXPECT_TRUE(same(numbers[k], number(read[keys_of_numbers[k]])))
          << i << " " << keys_of_numbers[k] << " " << read[keys_of_numbers[k]].dump();
    }
  }
  EXPECT_EQ(designs_json_text({}), "[]");
}

TEST_F(WatermarksDesigns, CreateGetUpdateDeleteRoundTrip) {
  auto created = create_watermark(full_input());
  ASSERT_TRUE(created.has_value()) << created.error().text();
  EXPECT_GT(created->id, 0);
  EXPECT_EQ(design_json_text(*created),
            R"({"id":)" + std::to_string(created->id) +
                R"(,"name":"Studio","watermark_type":"image","text_content":"© Studio",)"
                R"("text_color":"#ABCDEF","image_data":[0,1,254,255],"image_format":"png",)"
                R"("mode":"tiled","position":"middle_left","tile_spacing_x":0.1,)"
                R"("tile_spacing_y":12.5,"size_percent":33.0,"opacity":55.5,"rotation":-45.0,)"
                R"("margin_percent":0.0})");
  auto read = get_watermark(created->id);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(design_json_text(*read), design_json_text(*created));

  CreateWatermarkInput plain;
  plain.name = "Plain";
  auto updated = update_watermark(created->id, plain);
  ASSERT_TRUE(updated.has_value());
  EXPECT_EQ(updated->id, created->id);
  EXPECT_EQ(
      design_json_text(*updated),
      R"({"id":)" + std::to_string(created->id) +
          R"(,"name":"Plain","watermark_type":"text","text_content":null,"text_color":null,)"
          R"("image_data":null,"image_format":null,"mode":"position","position":"bottom_right",)"
          R"("tile_spacing_x":25.0,"tile_spacing_y":25.0,"size_percent":10.0,"opacity":80.0,)"
          R"("rotation":0.0,"margin_percent":5.0})");

  ASSERT_TRUE(delete_watermark(created->id).has_value());
  EXPECT_EQ(get_watermark(created->id).error(),
            (Error{"get_watermark", "Watermark not found",
                   "Please try again or select a different watermark"}));
  EXPECT_TRUE(delete_watermark(created->id).has_value());  // no row: still fine
}

TEST_F(WatermarksDesigns, AbsentColourIsStoredAsNullAndEmptyBytesStayABlob) {
  CreateWatermarkInput input;
  input.image_data = std::vector<std::uint8_t>{};
  auto created = create_watermark(input);
  ASSERT_TRUE(created.has_value());
  EXPECT_FALSE(created->text_color.has_value());
  ASSERT_TRUE(created->image_data.has_value());
  EXPECT_TRUE(created->image_data->empty());
  Connection connection = open_migrated();
  EXPECT_EQ(testing::query_int(connection,
                               "SELECT count(*) FROM watermarks WHERE text_color IS NULL"
                               " AND typeof(image_data) = 'blob'"),
            1);
}

TEST_F(WatermarksDesigns, ListIsNewestFirstAndUpdatesDoNotReorder) {
  auto older = create_watermark({.name = "older"});
  auto newer = create_watermark({.name = "newer"});
  ASSERT_TRUE(older && newer);
  sql("UPDATE watermarks SET created_at = '2020-01-01 00:00:00' WHERE name = 'older'");
  ASSERT_TRUE(update_watermark(older->id, {.name = "older, edited"}).has_value());
  auto listed = list_watermarks();
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].name, "newer");
  EXPECT_EQ((*listed)[1].name, "older, edited");
}

TEST_F(WatermarksDesigns, StoredTextsReadLenientlyStorageClassesStrictly) {
  sql("INSERT INTO watermarks (name, watermark_type, mode, position, size_percent, opacity,"
      " rotation, margin_percent, tile_spacing_x, tile_spacing_y) VALUES"
      " ('caps', 'Image', 'TILED', 'center', 10, 80, 0, 5, 25, 25)");
  auto listed = list_watermarks();
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].watermark_type, WatermarkType::text);
  EXPECT_EQ((*listed)[0].mode, WatermarkMode::position);
  EXPECT_EQ((*listed)[0].position, WatermarkPosition::bottom_right);
  EXPECT_EQ((*listed)[0].size_percent, 10.0);  // INTEGER read as a number

  // A NULL spacing, or a number stored as text, makes the row unreadable.
  for (const char* change : {"tile_spacing_x = NULL", "opacity = 'eighty'", "image_data = 'x'"}) {
    sql(std::string("UPDATE watermarks SET ") + change);
    EXPECT_EQ(get_watermark((*listed)[0].id).error().display_message, "Watermark not found")
        << change;
    EXPECT_EQ(list_watermarks().error(),
              (Error{"list_watermarks", "Unable to process watermark information",
                     "Please try again or restart the application"}))
        << change;
    sql("UPDATE watermarks SET tile_spacing_x = 25, opacity = 80, image_data = NULL");
  }
}

TEST_F(WatermarksDesigns, NegativeTileSpacingIsRefusedBeforeAnythingIsStored) {
  auto kept = create_watermark({.name = "kept"});
  ASSERT_TRUE(kept.has_value());
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct { double x, y; } refused[] = {{-100, 25}, {25, -0.5}, {-1, -1}, {nan, 25}};
  for (const auto& spacing : refused) {
    CreateWatermarkInput input{.name = "odd", .mode = WatermarkMode::tiled};
    input.tile_spacing_x = spacing.x;
    input.tile_spacing_y = spacing.y;
    const auto expect_refused = [&](const Result<Watermark>& answer, std::string_view method) {
      ASSERT_FALSE(answer.has_value()) << method << " " << spacing.x << " x " << spacing.y;
      EXPECT_EQ(answer.error(), (Error{std::string(method), "The tile spacing cannot be negative",
                                       "Please choose a spacing of 0 or more"}));
    };
    expect_refused(create_watermark(input), "create_watermark");
    expect_refused(update_watermark(kept->id, input), "update_watermark");
  }
  auto listed = list_watermarks();
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ((*listed)[0].name, "kept");
  EXPECT_EQ((*listed)[0].tile_spacing_x, 25.0);

  CreateWatermarkInput touching{.name = "touching", .mode = WatermarkMode::tiled};
  touching.tile_spacing_x = touching.tile_spacing_y = 0;
  EXPECT_TRUE(create_watermark(touching).has_value());
}

// Numbers the editor never offers cannot be drawn (1e308 fails every export
// of the design) and are refused before anything is stored; its own bounds
// are kept. Designs stored earlier with such numbers still read and list.
TEST_F(WatermarksDesigns, NumbersTheEditorDoesNotOfferAreRefused) {
  auto kept = create_watermark({.name = "kept"});
  ASSERT_TRUE(kept.has_value());
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  using Field = double CreateWatermarkInput::*;
  const Field spacing_x = &CreateWatermarkInput::tile_spacing_x;
  const Field spacing_y = &CreateWatermarkInput::tile_spacing_y;
  const Field size = &CreateWatermarkInput::size_percent;
  const Field opacity = &CreateWatermarkInput::opacity;
  const Field rotation = &CreateWatermarkInput::rotation;
  const Field margin = &CreateWatermarkInput::margin_percent;
  const std::pair<const char*, const char*> wide_spacing{
      "The tile spacing cannot be more than 100%", "Please choose a spacing of 100 or less"};
  const std::pair<const char*, const char*> size_texts{"The size must be between 1% and 50%",
                                                       "Please choose a size from 1 to 50"};
  const std::pair<const char*, const char*> opacity_texts{
      "The opacity must be between 10% and 100%", "Please choose an opacity from 10 to 100"};
  const std::pair<const char*, const char*> rotation_texts{
      "The rotation must be between -180° and 180°", "Please choose a rotation from -180 to 180"};
  const std::pair<const char*, const char*> margin_texts{"The margin must be between 0% and 20%",
                                                         "Please choose a margin from 0 to 20"};
  const struct {
    Field field;
    double value;
    std::pair<const char*, const char*> texts;
  } refused[] = {
      {spacing_x, 1e308, wide_spacing},
      {spacing_y, 100.5, wide_spacing},
      {spacing_x, inf, wide_spacing},
      {size, 1e308, size_texts},
      {size, 0.5, size_texts},
      {size, 50.01, size_texts},
      {size, nan, size_texts},
      {opacity, 1e308, opacity_texts},
      {opacity, -1e308, opacity_texts},
      {opacity, 9.9, opacity_texts},
      {opacity, 100.5, opacity_texts},
      {rotation, 1e308, rotation_texts},
      {rotation, -180.5, rotation_texts},
      {rotation, -inf, rotation_texts},
      {margin, 1e308, margin_texts},
      {margin, -1e308, margin_texts},
      {margin, -0.1, margin_texts},
      {margin, 20.5, margin_texts},
  };
  const auto refusal = [](const Result<Watermark>& answer) {
    return answer ? std::string("stored")
                  : answer.error().display_message + " / " + answer.error().action + " / " +
                        answer.error().method_name;
  };
  ::testing::internal::CaptureStdout();
  for (const auto& c : refused) {
    CreateWatermarkInput input{.name = "odd", .mode = WatermarkMode::tiled};
    input.*c.field = c.value;
    const std::string texts = std::string(c.texts.first) + " / " + c.texts.second + " / ";
    EXPECT_EQ(refusal(create_watermark(input)), texts + "create_watermark") << c.value;
    EXPECT_EQ(refusal(update_watermark(kept->id, input)), texts + "update_watermark") << c.value;
  }

  // The bounds themselves are what the editor's sliders reach.
  CreateWatermarkInput low{.name = "low"}, high{.name = "high"};
  low.tile_spacing_x = low.tile_spacing_y = low.margin_percent = 0;
  low.size_percent = 1;
  low.opacity = 10;
  low.rotation = -180;
  high.tile_spacing_x = high.tile_spacing_y = high.opacity = 100;
  high.size_percent = 50;
  high.rotation = 180;
  high.margin_percent = 20;
  for (const CreateWatermarkInput& edge : {low, high}) {
    EXPECT_TRUE(create_watermark(edge).has_value()) << edge.name;
  }
  auto listed = list_watermarks();
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->size(), 3u);
  auto unchanged = get_watermark(kept->id);
  ASSERT_TRUE(unchanged.has_value());
  EXPECT_EQ(design_json_text(*unchanged), design_json_text(*kept));

  // The refused number is logged as it reads, not in three hundred digits.
  CreateWatermarkInput far{.name = "far"};
  far.tile_spacing_x = -1e308;
  EXPECT_FALSE(create_watermark(far).has_value());
  const std::string log = ::testing::internal::GetCapturedStdout();
  EXPECT_NE(log.find("Negative tile spacing: tile spacing -1e+308 x 25. Metadata"),
            std::string::npos)
      << log.substr(0, 2000);
  EXPECT_NE(log.find("Watermark number out of range: opacity 1e+308. Metadata"), std::string::npos);

  // A design an older version stored with such numbers still reads.
  sql("UPDATE watermarks SET opacity = 1e308, size_percent = -5, margin_percent = 1e300 WHERE id "
      "= " +
      std::to_string(kept->id));
  auto old = get_watermark(kept->id);
  ASSERT_TRUE(old.has_value());
  EXPECT_EQ(old->opacity, 1e308);
  EXPECT_EQ(old->size_percent, -5);
  listed = list_watermarks();
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(listed->size(), 3u);
}

TEST_F(WatermarksDesigns, UpdateOfAMissingDesignAnswersNotFound) {
  EXPECT_EQ(update_watermark(99, {.name = "x"}).error().display_message, "Watermark not found");
  auto listed = list_watermarks();
  ASSERT_TRUE(listed.has_value());
  EXPECT_TRUE(listed->empty());
}

TEST_F(WatermarksDesigns, RandomPreviewImageIsAnIndexedPathOrNull) {
  auto none = get_random_preview_image();
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->has_value());
  sql("INSERT INTO folders (path) VALUES ('/lib')");
  sql("INSERT INTO images (path, folder_id, hash) VALUES ('/lib/a.jpg', 1, 'h')");
  auto one = get_random_preview_image();
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->value_or(""), "/lib/a.jpg");
}

// An image waiting for its file has nothing to preview on.
TEST_F(WatermarksDesigns, RandomPreviewImageIsNeverAWaitingOne) {
  sql("INSERT INTO folders (path) VALUES ('/lib')");
  sql("INSERT INTO images (path, folder_id, hash, vanished_at) VALUES ('/lib/went.jpg', 1, 'h', "
      "1)");
  auto none = get_random_preview_image();
  ASSERT_TRUE(none.has_value());
  EXPECT_EQ(*none, std::nullopt);
  sql("INSERT INTO images (path, folder_id, hash) VALUES ('/lib/a.jpg', 1, 'h')");
  for (int i = 0; i < 8; ++i) EXPECT_EQ(get_random_preview_image().value(), "/lib/a.jpg");
}

TEST_F(WatermarksDesigns, ReadImageFileAnswersPicturesOfEveryDecodedFormat) {
  const codec::RasterImage pixels = test::pattern_image(6, 4, 3);
  const struct {
    std::string name;
    test::ByteVector bytes;
  } pictures[] = {
      {"a.jpg", codec::encode_jpeg(pixels, 90).value()},
      {"a.png", codec::encode_png(pixels).value()},
      {"a.webp", codec::encode_webp_lossless(pixels).value()},
      {"a.gif", test::write_gif(2, 1, {0, 0, 0, 255, 255, 255}, {{0, 0, 2, 1, {0, 1}}})},
      {"a.bmp", test::write_bmp({.width = 1, .height = 1, .pixel_data = {1, 2, 3, 0}})},
      {"a.tif", test::write_tiff(1, 1, 2 /* RGB */, 3, 8, {1, 2, 3})},
      // The name does not matter, only what the file holds.
      {"picked-without-extension", codec::encode_png(pixels).value()},
  };
  for (const auto& picture : pictures) {
    const std::filesystem::path file = dir_ / picture.name;
    test::write_file(file, picture.bytes);
    auto bytes = read_image_file(file.string());
    ASSERT_TRUE(bytes.has_value()) << picture.name << ": " << bytes.error().display_message;
    EXPECT_EQ(*bytes, picture.bytes) << picture.name;
  }
}

TEST_F(WatermarksDesigns, ReadImageFileRefusesWhatIsNotABoundedRegularPicture) {
  // Any script in the page can call the command: it must not become a way to
  // read secrets, whatever the file is named.
  const auto file = [&](const std::string& name, std::string_view text) {
    test::write_file(dir_ / name, test::ByteVector(text.begin(), text.end()));
    return (dir_ / name).string();
  };
  (void)open_migrated();  // the catalogue's own data.db, a real SQLite file
  const std::string fifo = (dir_ / "pipe.png").string();
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const Error expected{"read_image_file", "Unable to read the selected image",
                       "Please try a different image"};
  for (const std::string& path : {
           (dir_ / "data.db").string(),
           std::string("/proc/self/environ"),
           file("shadow.png", "root:$y$j9T$secret:19000:0:99999:7:::\n"),
           file("id_ed25519.jpg", "-----BEGIN OPENSSH PRIVATE KEY-----\nb3BlbnNzaC1r\n"),
           file("notes.bmp", "BMW service history: oil changed at 40,000 km\n"),
           file("empty.png", ""),
           fifo,
           (dir_ / "missing.png").string(),
           dir_.string(),
           std::string("/dev/zero"),
       }) {
    auto answer = read_image_file(path);
    ASSERT_FALSE(answer.has_value()) << path << " was answered";
    EXPECT_EQ(answer.error(), expected) << path;
  }
}

}  // namespace
}  // namespace quillory
