// The commands as the page reaches them through the command table.
#include <array>
#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "support/command_answer.h"
#include "support/data_dir_test.h"
#include "watermarks/watermarks.h"

namespace quillory {
namespace {

using WatermarksCommands = testing::TempDataDirTest;

std::string run(std::string_view name, const std::string& payload) {
  return test::command_answer(name, payload);
}

TEST_F(WatermarksCommands, DesignsAndPreviewsThroughTheTable) {
  ::testing::internal::CaptureStdout();
  const std::string input =
      R"({"name":"n","watermark_type":"text","mode":"position","position":"top_left",)"
      R"("tile_spacing_x":25,"tile_spacing_y":25,"size_percent":10,"opacity":80,)"
      R"("rotation":0,"margin_percent":5})";
  EXPECT_EQ(run("create_watermark", R"({"input":)" + input + "}"),
            R"(ok {"id":1,"name":"n","watermark_type":"text","text_content":null,)"
            R"("text_color":null,"image_data":null,"image_format":null,"mode":"position",)"
            R"("position":"top_left","tile_spacing_x":25.0,"tile_spacing_y":25.0,)"
            R"("size_percent":10.0,"opacity":80.0,"rotation":0.0,"margin_percent":5.0})");
  EXPECT_EQ(run("list_watermarks", "{}").substr(0, 12), R"(ok [{"id":1,)");
  EXPECT_EQ(run("get_watermark", R"({"watermarkId":1})").substr(0, 11), R"(ok {"id":1,)");
  EXPECT_EQ(run("update_watermark", R"({"watermarkId":1,"input":)" + input + "}").substr(0, 11),
            R"(ok {"id":1,)");
  EXPECT_EQ(
      run("create_watermark", R"({"input":{"name":"n"}})"),
      R"(err "invalid args `input` for command `create_watermark`: missing field `watermark_type`")");
  EXPECT_EQ(run("get_random_preview_image", "{}"), "ok null");
  EXPECT_EQ(run("generate_watermark_preview", R"({"imagePath":"/nope.jpg","watermarkId":1})"),
            R"(err {"action":"Please try again","display_message":"Unable to load preview image",)"
            R"("method_name":"generate_watermark_preview"})");
  EXPECT_EQ(run("generate_watermark_preview_from_input",
                R"({"imagePath":"/nope.jpg","input":)" + input + "}"),
            R"(err {"action":"Please try again","display_message":"Unable to load preview image",)"
            R"("method_name":"generate_watermark_preview_from_input"})");
  EXPECT_EQ(
      run("read_image_file", R"({"filePath":"/nonexistent/x.png"})"),
      R"(err {"action":"Please try a different image",)"
      R"("display_message":"Unable to read the selected image","method_name":"read_image_file"})");
  EXPECT_EQ(run("delete_watermark", R"({"watermarkId":1})"), "ok null");
  EXPECT_EQ(run("list_watermarks", "{}"), "ok []");
  ::testing::internal::GetCapturedStdout();
}

// The six numbers are doubles from the page to the table and back: each is
// answered in the shortest form that reads back to the same double, through
// create, update, get and list alike.
TEST_F(WatermarksCommands, NumbersKeepDoublePrecisionThroughEveryCommand) {
  ::testing::internal::CaptureStdout();
  struct Case {
    const char* sent;
    const char* answered;
  };
  // Every number within the editor's ranges (spacings 0..100, size 1..50,
  // opacity 10..100, rotation -180..180, margin 0..20).
  const std::vector<std::array<Case, 6>> designs = {
      {{{"33.333333333333336", "33.333333333333336"},
        {"12.345678901", "12.345678901"},
        {"1.5e1", "15.0"},
        {"99.99999999999999", "99.99999999999999"},
        {"-0.1", "-0.1"},
        {"5e-324", "5e-324"}}},
      {{{"25", "25.0"},
        {"0.30000000000000004", "0.30000000000000004"},
        {"49.99999999999999", "49.99999999999999"},
        {"10.000000000000002", "10.000000000000002"},
        {"-180", "-180.0"},
        {"1e-300", "1e-300"}}},
  };
  const char* keys[] = {"tile_spacing_x", "tile_spacing_y", "size_percent",
                        "opacity",        "rotation",       "margin_percent"};
  const auto input = [&](const std::array<Case, 6>& numbers) {
    std::string text = R"({"name":"n","watermark_type":"text","mode":"tiled","position":"top_left")";
    for (std::size_t i = 0; i < 6; ++i) {
      text += std::string(",\"") + keys[i] + "\":" + numbers[i].sent;
    }
    return text + "}";
  };
  const auto stored = [&](int id, const std::array<Case, 6>& numbers) {
    std::string text = R"({"id":)" + std::to_string(id) +
                       R"(,"name":"n","watermark_type":"text","text_content":null,)"
                       R"("text_color":null,"image_data":null,"image_format":null,)"
                       R"("mode":"tiled","position":"top_left")";
    for (std::size_t i = 0; i < 6; ++i) {
      text += std::string(",\"") + keys[i] + "\":" + numbers[i].answered;
    }
    return text + "}";
  };
  EXPECT_EQ(run("create_watermark", R"({"input":)" + input(designs[0]) + "}"),
            "ok " + stored(1, designs[0]));
  EXPECT_EQ(run("create_watermark", R"({"input":)" + input(designs[0]) + "}"),
            "ok " + stored(2, designs[0]));
  EXPECT_EQ(run("update_watermark", R"({"watermarkId":2,"input":)" + input(designs[1]) + "}"),
            "ok " + stored(2, designs[1]));
  EXPECT_EQ(run("get_watermark", R"({"watermarkId":1})"), "ok " + stored(1, designs[0]));
  const std::string list = run("list_watermarks", "{}");
  EXPECT_TRUE(list == "ok [" + stored(2, designs[1]) + "," + stored(1, designs[0]) + "]" ||
              list == "ok [" + stored(1, designs[0]) + "," + stored(2, designs[1]) + "]")
      << list;
  ::testing::internal::GetCapturedStdout();
}

Watermark design_of(const CreateWatermarkInput& input, std::int64_t id) {
  Watermark design;
  static_cast<CreateWatermarkInput&>(design) = input;
  design.id = id;
  return design;
}

// The text of a call's arguments as the page writes it: the design's object
// without its id.
std::string input_args(const CreateWatermarkInput& input, std::optional<std::int64_t> id = {}) {
  const std::string design = design_json_text(design_of(input, 0));
  const std::string prefix = id ? R"({"watermarkId":)" + std::to_string(*id) + "," : "{";
  return prefix + R"("input":{)" + design.substr(std::string_view(R"({"id":0,)").size()) + "}";
}

// The answer for the stored design.
std::string stored_answer(const CreateWatermarkInput& input, std::int64_t id) {
  return design_json_text(design_of(input, id));
}

std::string answer_of_text(std::string_view name, std::string args) {
  test::Handoff<std::string> answered;
  dispatch_command_text(name, std::move(args), CallOrigin{"main", true},
                        [answered = answered.shared()](CommandReply reply) {
                          answered->set_value(std::string(reply.ok ? "ok " : "err ") + reply.json);
                        });
  return answered.wait().value_or("<no answer>");
}

// A design with a large picture is stored off the calling (main) thread: while
// its INSERT waits for the database, the caller is free and other commands
// answer; the design commands still run in arrival order; and every answer
// is the JSON writer's text for the stored design.
TEST_F(WatermarksCommands, LargePicturesAreStoredAndAnsweredOffTheCallingThread) {
  ::testing::internal::CaptureStdout();
  CreateWatermarkInput input;
  input.name = "big";
  input.watermark_type = WatermarkType::image;
  input.image_data = std::vector<std::uint8_t>(3 << 20);
  for (std::size_t i = 0; i < input.image_data->size(); ++i) {
    (*input.image_data)[i] = static_cast<std::uint8_t>((i * 2654435761u) >> 13);
  }
  input.image_format = "png";
  input.rotation = 33.333333333333336;

  exec("BEGIN IMMEDIATE");  // holds the write lock: the INSERT waits for it
  auto created = std::make_shared<std::promise<std::string>>();
  std::future<std::string> created_answer = created->get_future();
  dispatch_command("create_watermark", PayloadJson::parse(input_args(input)),
                   [created](CommandReply reply) {
                     created->set_value(std::string(reply.ok ? "ok " : "err ") + reply.json);
                   });
  EXPECT_EQ(created_answer.wait_for(std::chrono::seconds(0)), std::future_status::timeout)
      << "create_watermark answered on the calling thread";
  // A list asked for after the create answers after it, with the new design.
  test::Handoff<std::string> listed;
  dispatch_command("list_watermarks", PayloadJson::object(), [listed = listed.shared()](CommandReply r) {
    listed->set_value(std::string(r.ok ? "ok " : "err ") + r.json);
  });
  EXPECT_EQ(test::command_answer("get_random_preview_image"), "ok null");
  EXPECT_EQ(test::command_answer("list_folders"), "ok []");
  exec("COMMIT");

  EXPECT_EQ(test::await(std::move(created_answer), "create_watermark"),
            "ok " + stored_answer(input, 1));
  EXPECT_EQ(listed.wait(), "ok [" + stored_answer(input, 1) + "]");

  // The page's own path: arguments as text, read where the command runs.
  EXPECT_EQ(answer_of_text("get_watermark", R"({"watermarkId":1})"),
            "ok " + stored_answer(input, 1));
  input.image_data->resize(input.image_data->size() / 2);
  input.size_percent = 12.345678901;
  const std::string update = input_args(input, 1);
  EXPECT_EQ(answer_of_text("update_watermark", update), "ok " + stored_answer(input, 1));
  EXPECT_EQ(test::command_answer("update_watermark", update), "ok " + stored_answer(input, 1));
  EXPECT_EQ(answer_of_text("list_watermarks", "{}"), "ok [" + stored_answer(input, 1) + "]");
  EXPECT_EQ(answer_of_text("create_watermark", R"({"input":{"rotation":1e309}})"),
            R"(err "invalid IPC message")");
  ::testing::internal::GetCapturedStdout();
}

}  // namespace
}  // namespace quillory
