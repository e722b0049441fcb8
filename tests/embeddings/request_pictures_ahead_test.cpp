// Request pictures made from the scan's decode: a new picture is decoded
// once on its way from the scan to its vector, the fill sends byte for byte
// what it would make from its own decode, and anything kept that no longer
// fits is made afresh.
#include "embeddings/request_pictures_ahead.h"

#include <filesystem>
#include <fstream>
#include <functional>

#include "embeddings/detail/request_picture_store.h"
#include "embeddings/fill_phases.h"
#include "embeddings/service_client.h"
#include "embeddings_fixture.h"
#include "fakes/fake_ai_service.h"
#include "images/decode.h"
#include "images/indexing.h"
#include "images/lookups.h"
#include "images/new_image_decode.h"
#include "platform/image_codec/fixtures.h"
#include "support/address_space.h"
#include "videos/video_test_support.h"

namespace quillory::testing {
namespace {

using embeddings_detail::request_picture_store;
using embeddings_detail::RequestPictureStore;
using embeddings_detail::StoreLimits;
using nlohmann::json;
using test::LogCapture;

// A JPEG or PNG (by extension) whose pixels depend on `seed`.
void write_picture(const std::string& path, std::uint32_t width, std::uint32_t height, int seed) {
  codec::RasterImage picture;
  picture.width = picture.source_width = width;
  picture.height = picture.source_height = height;
  picture.channels = 3;
  picture.samples.resize(std::size_t{width} * height * 3);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* pixel = picture.samples.data() + (std::size_t{y} * width + x) * 3;
      pixel[0] = static_cast<std::uint8_t>(x * 255 / width + seed * 40);
      pixel[1] = static_cast<std::uint8_t>(y * 255 / height);
      pixel[2] = static_cast<std::uint8_t>((x / 7 + y / 5 + seed) % 2 ? 220 : 30);
    }
  }
  auto bytes = std::filesystem::path(path).extension() == ".jpg" ? codec::encode_jpeg(picture, 90)
                                                                 : codec::encode_png(picture);
  ASSERT_TRUE(bytes.has_value());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes->data()),
             static_cast<std::streamsize>(bytes->size()));
}

// What the fill makes from its own decode of the file as it is now.
std::string fresh_picture(const std::string& path) {
  auto decoded = read_image(path, embeddings_detail::request_decode_options(kRequestShortSide));
  EXPECT_TRUE(decoded.has_value()) << path;
  if (!decoded) return {};
  return encode_request_image(*decoded, kRequestShortSide).value_or("");
}

class RequestPicturesAheadTest : public EmbeddingsDbTest {
 protected:
  void SetUp() override {
    EmbeddingsDbTest::SetUp();
    std::filesystem::create_directories(dir_ / "thumbnails");
    request_picture_store().clear();
    install_request_pictures_ahead();
  }
  void TearDown() override {
    set_new_image_decode_use({});
    request_picture_store().clear();
    EmbeddingsDbTest::TearDown();
  }

  std::int64_t library_folder() { return add_folder(library_dir_.path().string()); }

  // Indexes a new file as a scan or the watcher does; its row.
  Image index_new(std::int64_t folder, const std::string& name, std::uint32_t width,
                  std::uint32_t height, int seed = 0) {
    const std::string path = (library_dir_.path() / name).string();
    write_picture(path, width, height, seed);
    EXPECT_TRUE(process_new_image_file(path, folder, "", false, 0).has_value()) << name;
    auto row = find_image_by_path(path, folder);
    EXPECT_TRUE(row.has_value() && row->has_value()) << name;
    return row && *row ? **row : Image{};
  }

  std::vector<std::string> sent_pictures() {
    std::vector<std::string> sent;
    for (const auto& request : service_.requests()) {
      if (request["path"] != "/api/embeddings") continue;
      const json body = json::parse(request["body"].get<std::string>());
      for (const auto& hex : body["image_bytes"]) {
        sent.push_back(hex.get<std::string>());
      }
    }
    return sent;
  }

  FakeAiService service_;
};

TEST_F(RequestPicturesAheadTest, NewPictureIsDecodedOnceAndSendsWhatItsOwnDecodeWould) {
  const auto folder = library_folder();
  const struct {
    const char* name;
    std::uint32_t width, height;
  } files[] = {
      {"small.png", 40, 30},          // enlarged
      {"same_scale.jpg", 1200, 900},  // one DCT scale serves both
      {"finer.jpg", 2400, 1800},      // the request's scale is finer than the thumbnail's
      {"tall.png", 600, 1400},
  };
  std::vector<std::string> expected;
  LogCapture log;
  for (const auto& file : files) {
    const Image row = index_new(folder, file.name, file.width, file.height);
    EXPECT_TRUE(std::filesystem::exists(dir_ / "thumbnails" / (std::to_string(row.id) + ".jpg")));
    expected.push_back(fresh_picture(row.path));
  }
  EXPECT_EQ(request_picture_store().counts().kept, std::size(files));

  ASSERT_TRUE(fill_image_embeddings(folder).has_value());
  const auto counts = request_picture_store().counts();
  EXPECT_EQ(counts.taken, std::size(files)) << "the fill decoded a picture the scan had made";
  EXPECT_EQ(counts.missed + counts.stale, 0u);
  EXPECT_EQ(counts.held, 0u);
  EXPECT_EQ(sent_pictures(), expected);
  EXPECT_EQ(count("SELECT count(*) FROM image_embeddings"), std::ssize(files));
}

// A grey 20000 x 20000 PNG is about 380 KB on disk and 400 MB decoded; as
// RGB it would take 1.2 GB more. Its indexing (hash, thumbnail and the
// request picture made from the same decode) and the fill's own request
// picture run in a child bounded to 1 GB beyond its start.
TEST_F(RequestPicturesAheadTest, GreyPictureOfManyPixelsIsIndexedWithoutAFullSizeColourCopy) {
  const auto folder = library_folder();
  const std::string path = (library_dir_.path() / "grey.png").string();
  test::write_file(path, test::write_black_grey_png(20000, 20000));
  const auto is_png_of = [](const std::string& hex, codec::Size size) {
    std::vector<std::uint8_t> png(hex.size() / 2);
    for (std::size_t i = 0; i < png.size(); ++i) {
      png[i] = static_cast<std::uint8_t>(std::stoi(hex.substr(i * 2, 2), nullptr, 16));
    }
    auto picture = codec::decode_image(png, codec::ImageFormat::png);
    return picture && codec::Size{picture->width, picture->height} == size &&
           picture->channels == 3;
  };
  EXPECT_TRUE(test::succeeds_within(std::uint64_t{1} << 30, [&] {
    if (!process_new_image_file(path, folder, "", false, 0)) return false;
    auto row = find_image_by_path(path, folder);
    if (!row || !*row) return false;
    const bool thumbnail =
        std::filesystem::exists(dir_ / "thumbnails" / (std::to_string((*row)->id) + ".jpg"));
    return thumbnail && request_picture_store().counts().kept == 1 &&
           is_png_of(fresh_picture(path), {512, 512});
  }));
}

// Whatever happened between the scan and the fill, the fill sends the
// picture of the file as it is then, never a kept one that no longer fits.
TEST_F(RequestPicturesAheadTest, WhatNoLongerFitsIsMadeAfresh) {
  const struct {
    const char* name;
    std::function<void(const Image&)> between;
    std::uint64_t stale, missed;
  } cases[] = {
      {"file rewritten", [](const Image& row) { write_picture(row.path, 1200, 900, 3); }, 1, 0},
      {"row's hash changed",
       [this](const Image& row) {
         exec("UPDATE images SET hash = 'other' WHERE id = " + std::to_string(row.id));
       },
       1, 0},
      {"app restarted", [](const Image&) { request_picture_store().clear(); }, 0, 1},
  };
  int run = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    request_picture_store().clear();
    const auto folder = add_folder((library_dir_.path() / std::to_string(run)).string());
    std::filesystem::create_directories(library_dir_.path() / std::to_string(run));
    LogCapture log;
    const Image row = index_new(folder, std::to_string(run++) + "/photo.jpg", 1200, 900);
    c.between(row);
    const std::size_t sent_before = sent_pictures().size();

    ASSERT_TRUE(fill_image_embeddings(folder).has_value());
    const auto counts = request_picture_store().counts();
    EXPECT_EQ(counts.taken, 0u);
    EXPECT_EQ(counts.stale, c.stale);
    EXPECT_EQ(counts.missed, c.missed);
    const auto sent = sent_pictures();
    ASSERT_EQ(sent.size(), sent_before + 1);
    EXPECT_TRUE(sent.back() == fresh_picture(row.path)) << "a kept picture was sent";
  }
}

// The store holds a fixed budget, oldest out first, whatever the folder's size.
TEST_F(RequestPicturesAheadTest, StoreStaysWithinItsLimits) {
  const std::string path = (library_dir_.path() / "any.png").string();
  write_picture(path, 8, 8, 0);
  const FileStamp stamp = read_file_stamp(path).value();
  const auto image = [&](std::int64_t id, std::int64_t folder = 1) {
    return Image{.id = id, .path = path, .hash = "h", .folder_id = folder};
  };
  const struct {
    const char* name;
    StoreLimits limits;
    std::vector<std::size_t> sizes;  // image i + 1 gets sizes[i] bytes
    std::vector<std::int64_t> kept;
  } cases[] = {
      {"bytes", {100, 10}, {40, 40, 40}, {2, 3}},
      {"pictures", {1000, 2}, {10, 10, 10}, {2, 3}},
      {"one beyond the budget", {100, 10}, {40, 150, 40}, {1, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RequestPictureStore store(c.limits);
    EXPECT_TRUE(store.has_room());
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      store.put(image(static_cast<std::int64_t>(i) + 1), 512, stamp,
                std::vector<std::uint8_t>(c.sizes[i], 7));
      EXPECT_LE(store.counts().held_bytes, c.limits.bytes);
      EXPECT_LE(store.counts().held, c.limits.pictures);
    }
    std::vector<std::int64_t> kept;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) {
      const auto id = static_cast<std::int64_t>(i) + 1;
      if (store.take(image(id), 512)) kept.push_back(id);
    }
    EXPECT_EQ(kept, c.kept);
  }

  // Full: the scan makes no picture that would push out one not yet taken.
  RequestPictureStore full({100, 2});
  full.put(image(1), 512, stamp, {1});
  EXPECT_TRUE(full.has_room());
  full.put(image(2), 512, stamp, {2});
  EXPECT_FALSE(full.has_room());
  ASSERT_TRUE(full.take(image(1), 512));
  EXPECT_TRUE(full.has_room());

  RequestPictureStore store;
  store.put(image(1), 512, stamp, {1});
  EXPECT_FALSE(store.take(image(1), 640)) << "another short side is another picture";
  store.put(image(1), 512, stamp, {2});  // replaces, not added
  EXPECT_EQ(store.counts().held, 1u);
  const std::uint64_t mark = store.mark();
  store.put(image(2), 512, stamp, {3});
  store.put(image(3, 2), 512, stamp, {4});
  store.forget_folder(1, mark);
  EXPECT_FALSE(store.take(image(1), 512)) << "kept before the fill began";
  EXPECT_EQ(store.take(image(2), 512), std::vector<std::uint8_t>{3});
  EXPECT_EQ(store.take(image(3, 2), 512), std::vector<std::uint8_t>{4});
}

}  // namespace
}  // namespace quillory::testing
