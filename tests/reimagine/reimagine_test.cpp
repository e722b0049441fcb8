// The reimagine command against the fake image service, with real codecs,
// real files and a real database.
#include "reimagine/reimagine.h"

#include <functional>
#include <regex>

#include "core/api.h"
#include "fakes/fake_ai_service.h"
#include "images/images_fixture.h"
#include "reimagine/detail/base64.h"
#include "support/address_space.h"

namespace quillory::test {
namespace {

using nlohmann::json;
namespace fs = std::filesystem;

// Runs the reimagine command from a catalogued source picture to a stored variant. A test adds a
// source, calls run, and then looks at the answer or error, at the request that service_ recorded,
// and at the files and rows left behind. gtest builds a new fixture for each test, so the requests
// seen belong to that test alone. The picture's id and the input path are passed separately, which
// lets a test send some other file under a source's id.
class ReimagineTest : public ImagesDbTest {
 protected:
  void SetUp() override {
    ImagesDbTest::SetUp();
    folder_id_ = add_folder(library().string());
  }

  // A picture file in the library, catalogued as an image of the folder.
  std::int64_t add_source(const std::string& name, std::uint32_t width, std::uint32_t height,
                          std::uint8_t channels = 3) {
    return add_image(folder_id_, write_image(name, width, height, channels));
  }

  Result<std::string> run(std::int64_t image_id, const std::string& input, bool rewrite = false,
                          std::optional<std::string> aspect_ratio = std::nullopt) {
    ::testing::internal::CaptureStdout();  // failures are logged
    // The prompt is the same in each call, so the tests can look for "a cat" in the request and
    // the stored row. log_ holds the output of the latest run, replacing the one before. gtest
    // allows one stdout capture at a time, so run must not be called inside another.
    auto result = reimagine(
        {"a cat", input, static_cast<std::int32_t>(image_id), rewrite, std::move(aspect_ratio)});
    log_ = ::testing::internal::GetCapturedStdout();
    return result;
  }

  // Every entry below the folder's _reimagines, files and directories.
  std::vector<fs::path> side_entries() {
    std::vector<fs::path> entries;
    std::error_code ec;
    // With the error_code forms, a missing _reimagines folder gives an empty list instead of an
    // exception, and a failure on the way ends the walk.
    for (auto it = fs::recursive_directory_iterator(library() / "_reimagines", ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      entries.push_back(it->path());
    }
    return entries;
  }

  // The picture the last request carried, decoded.
  codec::RasterImage sent_picture() {
    const auto requests = service_.requests();
    EXPECT_FALSE(requests.empty());
    // EXPECT does not leave the function, and ASSERT cannot be used in one that returns a value.
    // Without this return, back() would be called on an empty list.
    if (requests.empty()) return {};
    const json body = json::parse(requests.back()["body"].get<std::string>());
    // Undoes the packing step by step: the request's body text is parsed as JSON, its image_bytes
    // go from base64 to JPEG bytes, and those are decoded to pixels.
    auto jpeg = reimagine_detail::base64_decode(body["image_bytes"].get<std::string>());
    EXPECT_TRUE(jpeg.has_value());
    auto picture = codec::decode_image(*jpeg, codec::ImageFormat::jpeg);
    EXPECT_TRUE(picture.has_value());
    // A picture that cannot be decoded comes back empty, so the caller's size check fails too
    // instead of reading a missing value.
    return picture ? std::move(*picture) : codec::RasterImage{};
  }

  quillory::testing::FakeAiService service_;
  std::int64_t folder_id_ = 0;
  std::string log_;
};

TEST_F(ReimagineTest, StoresTheServicePictureAsLosslessWebpWithTheServicePrompt) {
  const std::int64_t image = add_source("cat.png", 120, 80);
  auto path = run(image, library() / "cat.png", /*rewrite=*/true, "16:9");
  ASSERT_TRUE(path.has_value()) << path.error().text() << log_;

  const fs::path file(*path);
  EXPECT_EQ(file.parent_path(), library() / "_reimagines" / std::to_string(image));
  // The name must be a random (version 4) UUID: the third group starts with 4 and the fourth with
  // 8, 9, a or b.
  EXPECT_TRUE(std::regex_match(
      file.filename().string(),
      std::regex("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}\\.webp")))
      << file;
  const ByteVector bytes = read_file(file);
  ASSERT_GE(bytes.size(), 16u);
  // A WebP file starts with "RIFF" and a four-byte length, so bytes 8 to 15 hold "WEBP" and the
  // tag of the first chunk. "VP8L" marks lossless data; a lossy picture would have "VP8 " there.
  // The size check before this keeps the range inside the file.
  EXPECT_EQ(std::string(bytes.begin() + 8, bytes.begin() + 16), "WEBPVP8L");
  auto stored = codec::decode_image(bytes, codec::ImageFormat::webp);
  ASSERT_TRUE(stored.has_value());
  // 64x48 is the size of the service's picture, not of the 120x80 source: the reply is stored at
  // its own size.
  EXPECT_EQ((codec::Size{stored->width, stored->height}), (codec::Size{64, 48}));
  // Nothing else in the side folder: no temporary file is left over.
  EXPECT_EQ(side_entries().size(), 2u);

  // The stored prompt is the one in the service's reply and not the "a cat" that was sent, and the
  // stored path must equal the answer letter for letter.
  EXPECT_EQ(scalar("SELECT count(*) FROM reimagines WHERE image_id = " + std::to_string(image) +
                   " AND prompt = 'Improved: a cat' AND generated_image_path = '" + *path + "'"),
            1);
}

TEST_F(ReimagineTest, BodyKeepsKeyOrderAndSendsTheKeyHeaderEvenWhenEmpty) {
  const std::int64_t image = add_source("cat.png", 40, 30);
  struct Case {
    const char* name;
    std::optional<std::string> key_file;
    std::optional<std::string> aspect_ratio;
    const char* body_tail;
    const char* key_header;
  };
  // The order matters: set_app_key stores the key for good within the test, so the case without a
  // key has to run first.
  const Case cases[] = {
      {"no key, no aspect ratio", std::nullopt, std::nullopt,
       R"(","prompt":"a cat","rewrite":false,"aspect_ratio":null})", ""},
      {"a key and a ratio", "k-1", "3:4",
       R"(","prompt":"a cat","rewrite":false,"aspect_ratio":"3:4"})", "k-1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.key_file) {
      ASSERT_TRUE(set_app_key(*c.key_file).has_value());
    }
    ASSERT_TRUE(run(image, library() / "cat.png", false, c.aspect_ratio).has_value()) << log_;
    const json request = service_.requests().back();
    EXPECT_EQ(request["path"], "/api/reimagine");
    // Comparing with an array of one value shows that the header was sent exactly once, also when
    // no key is stored.
    EXPECT_EQ(request["headers"]["x-app-key"], json::array({c.key_header}));
    EXPECT_EQ(request["headers"]["content-type"], json::array({"application/json"}));
    const std::string body = request["body"];
    // The raw text is compared because parsing into nlohmann::json sorts the keys and would lose
    // the order under test.
    EXPECT_TRUE(body.starts_with(R"({"image_bytes":")")) << body.substr(0, 40);
    EXPECT_TRUE(body.ends_with(c.body_tail)) << body.substr(body.size() - 80);
  }
}

// The shorter side becomes 1024 (truncated in single precision), whatever
// the layout; alpha and grey arrive as RGB.
TEST_F(ReimagineTest, SendsTheShorterSideAt1024AsRgbJpeg) {
  struct Case {
    const char* file;
    std::uint32_t width, height;
    std::uint8_t channels;
    codec::Size sent;
  };
  // The longer side is scaled by 1024 over the shorter one and the fraction is dropped: 1920 *
  // 1024 / 1080 = 1820.4 gives 1820, 1000 * 1024 / 999 = 1025.02 gives 1025, and 40 * 1024 / 30 =
  // 1365.3 gives 1365. Pictures smaller than 1024 are enlarged by the same rule, as 300x300 shows.
  const Case cases[] = {
      {"wide.png", 1920, 1080, 3, {1820, 1024}}, {"nearly-square.png", 999, 1000, 3, {1024, 1025}},
      {"small.png", 300, 300, 3, {1024, 1024}},  {"tall.jpg", 1000, 2000, 3, {1024, 2048}},
      {"alpha.png", 40, 30, 4, {1365, 1024}},    {"grey.png", 30, 40, 1, {1024, 1365}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const std::int64_t image = add_source(c.file, c.width, c.height, c.channels);
    ASSERT_TRUE(run(image, library() / c.file).has_value()) << log_;
    const codec::RasterImage sent = sent_picture();
    EXPECT_EQ((codec::Size{sent.width, sent.height}), c.sent);
    EXPECT_EQ(sent.channels, 3);
  }
}

// The service re-imagines what the user sees: a photo the viewer shows
// upright by its EXIF orientation is sent upright, sized by that picture.
TEST_F(ReimagineTest, SendsATurnedPhotoUpright) {
  // These are the EXIF values for a half turn (3) and the two quarter turns (6 and 8).
  for (const int orientation : {3, 6, 8}) {
    SCOPED_TRACE("orientation " + std::to_string(orientation));
    const std::string name = "turned" + std::to_string(orientation) + ".jpg";
    test::write_file(library() / name,
                     test::oriented_jpeg(test::quadrant_image(300, 200), orientation));
    const std::int64_t image = add_image(folder_id_, (library() / name).string());
    ASSERT_TRUE(run(image, library() / name).has_value()) << log_;
    const codec::RasterImage sent = sent_picture();
    // Upright the picture is 300x200, so it is sent as 300 * 1024 / 200 = 1536 by 1024. Sizing a
    // quarter-turned file by its stored sides would give 1024x1536 instead.
    EXPECT_EQ((codec::Size{sent.width, sent.height}), (codec::Size{1536, 1024}));
    // The size alone does not prove the turn: a half turn keeps width and height, so the colours
    // of the four quarters are compared as well.
    EXPECT_EQ(test::quadrant_colours(sent), test::kUprightQuadrants);
  }
}

// A grey 20000 x 20000 PNG (400 MB decoded) is sent at its small size
// without a full-size RGB copy (1.2 GB more): the request runs in a child
// bounded to 1 GB beyond its start.
TEST_F(ReimagineTest, GreyPictureOfManyPixelsIsSentWithoutAFullSizeColourCopy) {
  test::write_file(library() / "grey.png", test::write_black_grey_png(20000, 20000));
  const std::int64_t image = add_image(folder_id_, (library() / "grey.png").string());
  // The bound is 2^30 bytes. One byte a pixel takes 20000 * 20000 = 400 MB and fits; three bytes a
  // pixel would take 1.2 GB and break the bound by itself.
  EXPECT_TRUE(test::succeeds_within(std::uint64_t{1} << 30, [&] {
    return reimagine({"a cat", library() / "grey.png", static_cast<std::int32_t>(image), false,
                      std::nullopt})
        .has_value();
  }));
  const codec::RasterImage sent = sent_picture();
  EXPECT_EQ((codec::Size{sent.width, sent.height}), (codec::Size{1024, 1024}));
  EXPECT_EQ(sent.channels, 3);
}

TEST_F(ReimagineTest, RefusalsBeforeAnyRequest) {
  // The shorter side grows from 100 to 1024, so the longer one becomes 6500 * 1024 / 100 = 66560,
  // while a JPEG side is a 16-bit number of at most 65535.
  const std::int64_t panorama = add_source("panorama.png", 6500, 100);
  struct Case {
    const char* name;
    std::int64_t image_id;
    Error error;
    const char* logged;
  };
  const Case cases[] = {
      {"no source image (the dialog's 0)",
       0,
       {"get_image_by_id", "Could not locate the image in the database",
        "The image might have been deleted or not yet indexed"},
       "Failed to find image by id: 0"},
      // 66,560 px long after the 1024 rule: more than JPEG can hold, refused
      // before the resampler allocates the picture.
      {"panorama too long for JPEG",
       panorama,
       {"reimagine", "Could not encode image", "Please try again or restart the application"},
       "picture of 66560x1024 exceeds the JPEG side limit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto path = run(c.image_id, library() / "panorama.png");
    ASSERT_FALSE(path.has_value());
    EXPECT_EQ(path.error(), c.error);
    EXPECT_NE(log_.find(c.logged), std::string::npos) << log_;
  }
  // Looked at after both cases, this also fixes the order of work: the lookup and the size check
  // come before the request and before the folder is made.
  EXPECT_TRUE(service_.requests().empty());
  EXPECT_FALSE(fs::exists(library() / "_reimagines"));
}

TEST_F(ReimagineTest, ServiceFailuresLeaveNoFileAndNoRow) {
  const std::int64_t image = add_source("cat.png", 40, 30);
  const std::string invalid = "Received an invalid response from the image service";
  const std::string undecodable = "Could not decode the generated image";
  struct Case {
    const char* name;
    json entry;
    std::string display;
    const char* logged;
  };
  // The cases follow the reply through the command: the connection, the JSON, its fields, the
  // base64 and at last the picture. The last three carry the same base64 letters: without the
  // padding and with a line break they fail as base64, while the well-formed text gets one step
  // further and fails as a picture.
  const Case cases[] = {
      {"HTTP 500", {{"status", 500}}, "Could not connect to the image service", "HTTP status 500"},
      {"connection dropped", {{"drop", true}}, "Could not connect to the image service", ""},
      {"body that is not JSON", {{"body", "<html>busy</html>"}}, invalid, ""},
      {"empty body", {{"body", ""}}, invalid, ""},
      {"reply without prompt", {{"json", {{"image", "Zm8="}}}}, invalid, "missing field"},
      {"unpadded base64", {{"json", {{"image", "aGVsbG8"}, {"prompt", "p"}}}}, undecodable, ""},
      {"line break in base64",
       {{"json", {{"image", "aGVs\nbG8="}, {"prompt", "p"}}}},
       undecodable,
       ""},
      {"bytes that are no picture",
       {{"json", {{"image", "aGVsbG8="}, {"prompt", "p"}}}},
       "Could not read the generated image",
       "Failed to parse image bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh reply is scripted for each case, since each run sends one request.
    service_.script("/reimagine", json::array({c.entry}));
    auto path = run(image, library() / "cat.png");
    ASSERT_FALSE(path.has_value());
    EXPECT_EQ(path.error().method_name, "reimagine");
    EXPECT_EQ(path.error().display_message, c.display);
    EXPECT_NE(log_.find("[reimagine]"), std::string::npos) << log_;
    EXPECT_NE(log_.find(c.logged), std::string::npos) << log_;
    EXPECT_NE(log_.find("\"input_image_path\""), std::string::npos) << log_;
  }
  EXPECT_EQ(scalar("SELECT count(*) FROM reimagines"), 0);
  // No folder either: the whole reply is checked before the variant's folder is made.
  EXPECT_FALSE(fs::exists(library() / "_reimagines"));
}

// A picture WebP cannot hold fails before any file exists.
TEST_F(ReimagineTest, SixteenBitReplyIsRefusedWithoutLeavingAFile) {
  const std::int64_t image = add_source("cat.png", 40, 30);
  // 2 x 2 pixels with 3 channels of 2 bytes each make the 24 bytes of data. The PNG itself is
  // valid, so it gets through the base64 and decoding steps and fails when it is to be saved, as
  // the error's message shows.
  const ByteVector png16 = write_png(2, 2, 2, 16, ByteVector(2 * 2 * 3 * 2, 0x80));
  service_.script(
      "/reimagine",
      json::array(
          {{{"json", {{"image", reimagine_detail::base64_encode(png16)}, {"prompt", "p"}}}}}));
  auto path = run(image, library() / "cat.png");
  ASSERT_FALSE(path.has_value());
  EXPECT_EQ(path.error(),
            (Error{"reimagine", "Could not save the generated image", "Please try again"}));
  // Folders may remain, because the failure comes after the step that makes them; a file may not.
  for (const auto& entry : side_entries()) EXPECT_TRUE(fs::is_directory(entry)) << entry;
  EXPECT_EQ(scalar("SELECT count(*) FROM reimagines"), 0);
}

// A library folder that is gone (an unmounted disk) is not recreated.
TEST_F(ReimagineTest, MissingLibraryFolderIsNotRecreated) {
  // The input file exists outside the missing folder, so reading and sending it work and the
  // failure comes from the folder step. The variant's place follows from the catalogued image's
  // folder, not from where the input lies.
  write_image("elsewhere.png", 40, 30);
  const fs::path gone = library() / "unmounted";
  const std::int64_t folder = add_folder(gone.string());
  const std::int64_t image = add_image(folder, (gone / "x.png").string());
  auto path = run(image, library() / "elsewhere.png");
  ASSERT_FALSE(path.has_value());
  EXPECT_EQ(path.error().display_message, "Could not create the reimagine directory");
  EXPECT_FALSE(fs::exists(gone));
}

// A link at _reimagines or at the image's folder inside it would put the
// variant wherever it points while the answer names a path in the library:
// the directory step fails instead, and nothing is written there.
TEST_F(ReimagineTest, LinkedVariantFoldersAreRefused) {
  const std::int64_t image = add_source("cat.png", 40, 30);
  const fs::path side = library() / "_reimagines";
  const struct {
    const char* name;
    std::function<void(const fs::path& elsewhere)> plant;
  } cases[] = {
      {"_reimagines is a link",
       [&](const fs::path& elsewhere) { fs::create_symlink(elsewhere, side); }},
      {"the image's folder is a link",
       [&](const fs::path& elsewhere) {
         fs::create_directory(side);
         fs::create_symlink(elsewhere, side / std::to_string(image));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir elsewhere;
    // The link's target already has a folder named after the image. In the first case the full
    // variant path therefore exists as a folder when seen through the link, so checking just that
    // last folder would not notice the link.
    fs::create_directory(elsewhere.path() / std::to_string(image));
    c.plant(elsewhere.path());
    auto path = run(image, library() / "cat.png");
    ASSERT_FALSE(path.has_value()) << *path;
    EXPECT_EQ(path.error(), (Error{"reimagine", "Could not create the reimagine directory",
                                   "Please check folder permissions and try again"}));
    std::vector<fs::path> written;
    for (const auto& entry : fs::recursive_directory_iterator(elsewhere.path())) {
      written.push_back(entry.path());
    }
    // The walk must find the folder made above and nothing more.
    EXPECT_EQ(written, std::vector<fs::path>{elsewhere.path() / std::to_string(image)});
    EXPECT_EQ(scalar("SELECT count(*) FROM reimagines"), 0);
    // Clears the way for the next case, which plants its own link. remove_all deletes a link
    // itself and does not follow it.
    fs::remove_all(side);
  }
}

// A variant may be re-imagined in turn; its variant belongs to the same
// source image and lands beside it.
TEST_F(ReimagineTest, VariantOfAVariantStaysWithTheSourceImage) {
  const std::int64_t image = add_source("cat.png", 40, 30);
  // The first reply gets a size unlike the source's, so the second request shows which file was
  // read.
  service_.script("/reimagine", json::array({{{"width", 100}, {"height", 50}}}));
  auto first = run(image, library() / "cat.png");
  ASSERT_TRUE(first.has_value()) << log_;
  // The input is now the variant's file, while the id is still the source's.
  auto second = run(image, *first);
  ASSERT_TRUE(second.has_value()) << log_;
  EXPECT_NE(*first, *second);
  EXPECT_EQ(fs::path(*second).parent_path(), fs::path(*first).parent_path());
  // The 100x50 variant was sent, not the 40x30 source.
  const codec::RasterImage sent = sent_picture();
  // 100 * 1024 / 50 = 2048; the source would have been sent as 1365x1024.
  EXPECT_EQ((codec::Size{sent.width, sent.height}), (codec::Size{2048, 1024}));
  EXPECT_EQ(scalar("SELECT count(*) FROM reimagines WHERE image_id = " + std::to_string(image)), 2);
}

}  // namespace
}  // namespace quillory::test
