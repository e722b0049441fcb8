// The re-imagining commands as the page calls them: names, argument keys and
// their 32-bit ranges, answers.
#include "support/command_answer.h"
#include "support/data_dir_test.h"

namespace quillory {
namespace {

using ReimagineCommands = testing::TempDataDirTest;

// Calls the three commands by name with JSON text and compares the whole answer: "ok" or "err",
// then the JSON. The range rows step just outside 32 bits: 2147483648 is the largest i32 plus 1
// and -2147483649 the smallest minus 1. Both must be refused as out of range and not wrapped round
// to some other id.
TEST_F(ReimagineCommands, AnswerThroughTheCommandTable) {
  const auto run = test::command_answer;
  struct Case {
    const char* name;
    const char* payload;
    const char* answer;
  };
  // imageId 4294967296 is 2^32, whose low 32 bits are zero: cut down to 32 bits it would pass for
  // the dialog's 0. The row before it shows the different answer that 0 itself gets.
  const Case table[] = {
      {"get_reimagines", R"({"folderId":1})", "ok []"},
      {"get_reimagines", R"({"folderId":2147483648})",
       "err \"invalid args `folderId` for command `get_reimagines`: invalid value: integer "
       "`2147483648`, expected i32\""},
      {"delete_reimagine", R"({"reimagineId":7})", "ok null"},
      {"delete_reimagine", R"({"reimagineId":-2147483649})",
       "err \"invalid args `reimagineId` for command `delete_reimagine`: invalid value: integer "
       "`-2147483649`, expected i32\""},
      // The dialog's id 0 without a source image, and no aspect ratio key.
      {"reimagine", R"({"prompt":"","inputImagePath":"/none.jpg","imageId":0,"rewrite":false})",
       R"(err {"action":"The image might have been deleted or not yet indexed",)"
       R"("display_message":"Could not locate the image in the database",)"
       R"("method_name":"get_image_by_id"})"},
      {"reimagine",
       R"({"prompt":"","inputImagePath":"/none.jpg","imageId":4294967296,"rewrite":false,)"
       R"("reimagineAspectRatio":null})",
       "err \"invalid args `imageId` for command `reimagine`: invalid value: integer "
       "`4294967296`, expected i32\""},
  };
  ::testing::internal::CaptureStdout();
  for (const Case& c : table) {
    EXPECT_EQ(run(c.name, c.payload), c.answer) << c.name << " " << c.payload;
  }
  ::testing::internal::GetCapturedStdout();
}

}  // namespace
}  // namespace quillory
