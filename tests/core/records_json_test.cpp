// The JSON text of every record, as the front end and the service receive it.
#include <gtest/gtest.h>

#include <limits>

#include "core/api.h"
#include "core/json_text.h"
#include "core/record_json.h"
#include "core/types.h"

namespace quillory {
namespace {

// These tests fix the JSON text of the records and request bodies, down to key order, number form
// and escapes. The function json_cases pairs values with literal text, and the first test compares
// each pair through dump_json. The next three use dump_json as the reference for the functions
// that build their text directly, so the literal cases also anchor those. The last two cover
// reading a path back and replacing invalid UTF-8. The expected text in a JsonCase is only a
// pointer, so its characters must outlive the case.
struct JsonCase {
  const char* name;
  Json value;
  const char* expected;
};

// A base record whose path needs escaping for quotes and a backslash and also holds a two-byte
// character. Fields not set here keep their defaults, which the expected texts show as false or
// null.
Image sample_image() {
  Image image;
  image.id = 7;
  image.path = "/p/a \"b\"\\c\xc3\xa9.jpg";
  image.hash = "ab";
  image.folder_id = 2;
  image.is_optimized = true;
  image.created_at = -5;
  image.modified_at = 1700000000;
  return image;
}

std::vector<JsonCase> json_cases() {
  // JSON has no form for NaN or infinity, so the cases below expect null wherever these two are
  // stored.
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const float inf = std::numeric_limits<float>::infinity();

  Image searched = sample_image();
  // 0.1f widened to double is 0.10000000149011612; the expected text is the short 0.1.
  searched.distance = 0.1f;
  searched.thumbnail_path = "/t/7.jpg";
  Image nan_distance = sample_image();
  nan_distance.distance = nan;

  Video video{.id = 3,
              .path = "v.mp4",
              .hash = "h",
              .folder_id = 1,
              .is_indexed = true,
              .thumbnail_path = std::nullopt,
              .created_at = 1,
              .modified_at = 2,
              .duration = 61,
              .face_processed = true};
  Folder folder{.id = 1,
                .path = "/lib",
                .indexing_status = "ready",
                .images_count = 10,
                .videos_count = 2,
                .indexed_count = 12,
                .check_interval = 3600,
                .to_optimize = false,
                .max_side_size = 1920,
                .detect_faces = true,
                .non_repeating_groups = false};
  // A whole number keeps its decimal part, so 2.0f is written 2.0, while the infinite x_end
  // becomes null.
  FaceInfo face_info{.id = 0,
                     .face_id = -1,
                     .image_id = 9,
                     .x_start = 0.1f,
                     .y_start = 2.0f,
                     .x_end = inf,
                     .y_end = -1.5f,
                     .embedding = {}};
  FaceInfo with_vector = face_info;
  // The NaN in the middle must leave a null in its place, so that the later values keep their
  // positions: [1.0,null,1e-07].
  with_vector.embedding = {1.0f, nan, 1e-7f};
  FaceInfo extremes = face_info;
  // The largest and smallest positive floats, a fraction that has to be rounded, a whole number
  // that switches to exponent form, and a negative zero that must keep its sign. For 1/3 the text
  // is 0.33333334, where the double expansion would give 0.3333333432674408.
  extremes.embedding = {std::numeric_limits<float>::max(), std::numeric_limits<float>::denorm_min(),
                        1.0f / 3.0f, 16777216.0f, -0.0f, 0.3f, 1e30f};
  // Missing timestamps are written as null and an empty keyword list as [], so every key is
  // present even when there is nothing to store.
  Group group{.id = 4,
              .name = "Trip",
              .folder_id = 1,
              .image_count = 0,
              .keywords = {},
              .start_timestamp = std::nullopt,
              .end_timestamp = std::nullopt};
  Group dated = group;
  dated.keywords = {GroupKeyword{.id = 1, .group_id = 4, .keyword = "sea", .vector = {0.5f}}};
  dated.start_timestamp = 100;
  // The end lies before the start on purpose: both numbers are written as stored, with no ordering
  // applied.
  dated.end_timestamp = -200;
  Collection collection{.id = 5, .name = "C", .folder_id = 1, .images = {}, .videos = {video}};
  ReimagineGroup reimagine_group;
  // Only the id and path are set, so the expected text also fixes the default of every other image
  // field.
  reimagine_group.image.id = 7;
  reimagine_group.image.path = "x.jpg";
  reimagine_group.reimagines = {
      Reimagine{.id = 1, .image_id = 7, .prompt = "p\n", .image_path = "r.webp"}};

  // Raw literals do not process \x escapes, so the two bytes of the accented letter come from an
  // ordinary literal placed between them; the compiler joins the pieces.
  const std::string plain_image =
      R"({"id":7,"path":"/p/a \"b\"\\c)"
      "\xc3\xa9"
      R"(.jpg","hash":"ab","folder_id":2,"is_optimized":true,)"
      R"("is_indexed":false,"face_processed":false,"distance":null,"thumbnail_path":null,)"
      R"("created_at":-5,"modified_at":1700000000})";
  // The case keeps only a pointer, and plain_image is gone once this function returns, so a static
  // copy holds the characters. Another call refills the list, so cases from an earlier call should
  // not be used after it.
  static std::vector<std::string> keep;
  keep = {plain_image};

  // Converting to Json here copies the record's contents, so the local records may go out of
  // scope. Cases that use at() copy a single field out of a temporary Json before it is destroyed.
  return {
      {"image_plain", Json(sample_image()), keep[0].c_str()},
      {"image_search_result", Json(searched),
       "{\"id\":7,\"path\":\"/p/a \\\"b\\\"\\\\c\xc3\xa9.jpg\",\"hash\":\"ab\",\"folder_id\":2,"
       "\"is_optimized\":true,\"is_indexed\":false,\"face_processed\":false,\"distance\":0.1,"
       "\"thumbnail_path\":\"/t/7.jpg\",\"created_at\":-5,\"modified_at\":1700000000}"},
      {"image_nan_distance", Json(nan_distance).at("distance"), "null"},
      {"video", Json(video),
       R"({"id":3,"path":"v.mp4","hash":"h","folder_id":1,"is_indexed":true,"thumbnail_path":null,)"
       R"("created_at":1,"modified_at":2,"duration":61,"face_processed":true})"},
      {"folder", Json(folder),
       R"({"id":1,"path":"/lib","indexing_status":"ready","images_count":10,"videos_count":2,)"
       R"("indexed_count":12,"check_interval":3600,"to_optimize":false,"max_side_size":1920,)"
       R"("detect_faces":true,"non_repeating_groups":false})"},
      {"face", Json(Face{.id = 2, .name = "Ann", .folder_id = 1, .num_images = 3}),
       R"({"id":2,"name":"Ann","folder_id":1,"num_images":3})"},
      {"face_info_unlabelled", Json(face_info),
       R"({"id":0,"face_id":-1,"image_id":9,"x_start":0.1,"y_start":2.0,"x_end":null,"y_end":-1.5,"embedding":[]})"},
      {"face_info_vector", Json(with_vector).at("embedding"), "[1.0,null,1e-07]"},
      // Each float32 in its own shortest form, never the longer expansion of
      // the same value in double precision.
      {"float32_shortest_forms", Json(extremes).at("embedding"),
       "[3.4028235e+38,1e-45,0.33333334,1.6777216e+07,-0.0,0.3,1e+30]"},
      {"group_without_range", Json(group),
       R"({"id":4,"name":"Trip","folder_id":1,"image_count":0,"keywords":[],"start_timestamp":null,"end_timestamp":null})"},
      {"group_with_keyword", Json(dated),
       R"({"id":4,"name":"Trip","folder_id":1,"image_count":0,"keywords":[{"id":1,"group_id":4,"keyword":"sea","vector":[0.5]}],"start_timestamp":100,"end_timestamp":-200})"},
      {"collection", Json(collection),
       R"({"id":5,"name":"C","folder_id":1,"images":[],"videos":[{"id":3,"path":"v.mp4","hash":"h","folder_id":1,"is_indexed":true,"thumbnail_path":null,"created_at":1,"modified_at":2,"duration":61,"face_processed":true}]})"},
      {"reimagine_group", Json(reimagine_group),
       R"({"image":{"id":7,"path":"x.jpg","hash":"","folder_id":0,"is_optimized":false,"is_indexed":false,"face_processed":false,"distance":null,"thumbnail_path":null,"created_at":0,"modified_at":0},"reimagines":[{"id":1,"image_id":7,"prompt":"p\n","image_path":"r.webp"}]})"},
      {"list_of_records",
       Json(std::vector<Face>{Face{.id = 1, .name = "", .folder_id = 1, .num_images = 0}}),
       R"([{"id":1,"name":"","folder_id":1,"num_images":0}])"},
      {"error", Json(Error{"list_images", "", "Retry"}),
       R"({"action":"Retry","display_message":"","method_name":"list_images"})"},
      {"control_characters",
       Json(Face{.id = 1, .name = "\x01\b\f\t", .folder_id = 1, .num_images = 0}).at("name"),
       R"("\u0001\b\f\t")"},
      {"text_request",
       Json(GetEmbeddingBody{.request_type = "text", .image_bytes = {}, .text = "cat"}),
       R"({"request_type":"text","image_bytes":[],"text":"cat"})"},
      {"image_request",
       Json(GetEmbeddingBody{
           .request_type = "image", .image_bytes = {"ff00"}, .text = std::nullopt}),
       R"({"request_type":"image","image_bytes":["ff00"],"text":null})"},
      {"face_request", Json(GetFaceEmbeddingBody{.image_bytes = {"00", "01"}}),
       R"({"image_bytes":["00","01"]})"},
      {"reimagine_request",
       Json(GetReimagineBody{
           .image_bytes = "QQ==", .prompt = "sky", .rewrite = true, .aspect_ratio = std::nullopt}),
       R"({"image_bytes":"QQ==","prompt":"sky","rewrite":true,"aspect_ratio":null})"},
      {"reimagine_request_ratio",
       Json(GetReimagineBody{
           .image_bytes = "", .prompt = "", .rewrite = false, .aspect_ratio = "16:9"}),
       R"({"image_bytes":"","prompt":"","rewrite":false,"aspect_ratio":"16:9"})"},
  };
}

TEST(RecordJsonTest, EveryRecordWritesItsExactForm) {
  for (const auto& c : json_cases()) {
    // The case name is printed on failure, as the loop would otherwise not show which record
    // differed.
    EXPECT_EQ(dump_json(c.value), c.expected) << c.name;
  }
}

// Byte lists (pictures) are written without the JSON writer; the text must
// be what the writer gives for the same bytes.
TEST(RecordJsonTest, ByteListsMatchTheJsonWriter) {
  std::vector<std::uint8_t> every_value(256);
  // Every byte value appears once, from 255 down to 0, so numbers of one, two and three digits are
  // all written.
  for (int i = 0; i < 256; ++i) every_value[i] = static_cast<std::uint8_t>(255 - i);
  std::vector<std::uint8_t> long_list(100000);
  // Without the i / 7 term the values would repeat every 256 entries. For i = 7 the sum is 917 + 1
  // = 918, which leaves 150.
  for (std::size_t i = 0; i < long_list.size(); ++i) long_list[i] = (i * 131 + i / 7) % 256;
  // The short lists cover no element, one element without a comma, and the steps from 9 to 10 and
  // from 99 to 100 where a number gains a digit.
  const std::vector<std::vector<std::uint8_t>> lists = {
      {}, {0}, {255}, {9, 10, 99, 100}, every_value, long_list};
  for (const auto& bytes : lists) {
    EXPECT_EQ(json_text::bytes_text(bytes), dump_json(Json(bytes))) << bytes.size();
    // Starting from a non-empty string shows that append_bytes adds to the end and keeps what was
    // there.
    std::string appended = "x";
    json_text::append_bytes(appended, bytes);
    EXPECT_EQ(appended, "x" + dump_json(Json(bytes))) << bytes.size();
  }
}

// Request bodies are written without the JSON writer where nothing needs
// escaping; every body must still be what the writer would give.
TEST(RecordJsonTest, RequestBodiesMatchTheJsonWriter) {
  const std::string hex = "89504e470d0a1a0a0000000d49484452";
  // The first two bodies need no escaping. The others put quotes, backslashes, control characters
  // and broken UTF-8 into the text or into one entry of the list, since either place must give the
  // writer's result.
  const std::vector<GetEmbeddingBody> bodies = {
      {"image", {hex, hex + "ff", ""}, std::nullopt},
      {"image", {}, std::nullopt},
      {"text", {}, "a cat on a \"mat\" \\ here"},
      {"text", {}, "tab\there\nline \x01\x7f caf\xc3\xa9 bad \xff"},
      {"image", {"quote\"inside", "ctl\x1f", "\xe2\x82"}, std::nullopt},
  };
  for (const GetEmbeddingBody& body : bodies) {
    EXPECT_EQ(write_body(body), dump_json(Json(body))) << dump_json(Json(body));
  }
  // The same check for the face request, with two plain entries, an empty list, and one entry that
  // needs a backslash escaped.
  for (const GetFaceEmbeddingBody& body :
       {GetFaceEmbeddingBody{{hex, hex}}, GetFaceEmbeddingBody{{}},
        GetFaceEmbeddingBody{{"back\\slash"}}}) {
    EXPECT_EQ(write_body(body), dump_json(Json(body)));
  }
}

// A listing page is written without the JSON writer; it must still be what
// the writer gives for the same records, whatever the texts and numbers.
TEST(RecordJsonTest, ImagePagesMatchTheJsonWriter) {
  // Varies only the path, distance and thumbnail of the sample record; the remaining fields stay
  // the same on each page.
  const auto image = [](std::string path, std::optional<float> distance,
                        std::optional<std::string> thumbnail) {
    Image out = sample_image();
    out.path = std::move(path);
    out.distance = distance;
    out.thumbnail_path = std::move(thumbnail);
    return out;
  };
  Image extremes = image("/x.jpg", std::nullopt, std::nullopt);
  // The widest 64-bit values in both directions. The minimum, -9223372036854775808, has no
  // positive counterpart in the type, so negating it before writing its digits would overflow.
  extremes.id = std::numeric_limits<std::int64_t>::max();
  extremes.created_at = std::numeric_limits<std::int64_t>::min();
  extremes.hash = "";
  // Both flags are false in the sample, so setting them here makes the pages cover true as well.
  extremes.is_indexed = true;
  extremes.face_processed = true;
  // An empty page, a single record, and pages of three that need commas between records. An empty
  // thumbnail text must stay distinct from a missing one: "" against null.
  const std::vector<std::vector<Image>> pages = {
      {},
      {image("/lib/plain.jpg", std::nullopt, "/data/thumbnails/7.jpg")},
      {image("/lib/caf\xc3\xa9 \"q\"\\.jpg", 0.25f, std::nullopt),
       image("tab\tnew\nline\x01\x1f\x7f.jpg", 1e-7f, "/t/\xe2\x82.jpg"),
       image("bad\xff.jpg", std::numeric_limits<float>::quiet_NaN(), "/t/1.jpg")},
      {image("/a.jpg", std::numeric_limits<float>::infinity(), std::nullopt), extremes,
       image("/b.jpg", -2.0f, "")},
  };
  for (const auto& page : pages) {
    EXPECT_EQ(records_json_text(page), dump_json(Json(page))) << dump_json(Json(page));
  }
}

TEST(RecordJsonTest, PathsReadBackUnchanged) {
  const Image image = sample_image();
  // Parsing the text again undoes the escapes, so the quotes, the backslash and the accented
  // letter must all come back as the original bytes.
  const auto parsed = nlohmann::json::parse(dump_json(Json(image)));
  EXPECT_EQ(parsed.at("path").get<std::string>(), image.path);
}

TEST(RecordJsonTest, InvalidUtf8IsReplacedNotThrown) {
  Image image = sample_image();
  // The byte 0xff cannot occur in valid UTF-8, and the JSON library's default when dumping such
  // text is to throw.
  image.path = "bad\xff.jpg";
  std::string text;
  ASSERT_NO_THROW(text = dump_json(Json(image)));
  // The three bytes ef bf bd are U+FFFD, the replacement character; the text on both sides of the
  // bad byte is kept.
  EXPECT_NE(text.find("bad\xef\xbf\xbd.jpg"), std::string::npos);
  // Here the text ends after the first byte of a two-byte character, and that unfinished sequence
  // becomes one replacement character, with the closing quote and brace intact.
  EXPECT_EQ(write_body(GetEmbeddingBody{.request_type = "text", .image_bytes = {}, .text = "\xc3"}),
            "{\"request_type\":\"text\",\"image_bytes\":[],\"text\":\"\xef\xbf\xbd\"}");
}

}  // namespace
}  // namespace quillory
