// The commands as the page reaches them through the command table.
#include <gtest/gtest.h>

#include "support/command_answer.h"
#include "support/data_dir_test.h"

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

}  // namespace
}  // namespace quillory
