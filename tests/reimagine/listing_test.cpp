// Listing a folder's variants by source image, and forgetting one.
#include <fstream>

#include "core/json.h"
#include "images/images_fixture.h"
#include "reimagine/reimagine.h"

namespace quillory::test {
namespace {

namespace fs = std::filesystem;

// Sets up two folders, with images a_ and b_ in the first and c_ in the second, for tests that
// insert variant rows with add_variant and read them back through listed. The second folder's path
// lies inside the first one's, so a listing that went by path prefix instead of folder id would
// wrongly show c_ under folder_.
class ReimagineListingTest : public ImagesDbTest {
 protected:
  void SetUp() override {
    ImagesDbTest::SetUp();
    folder_ = add_folder(library().string());
    other_folder_ = add_folder((library() / "other").string());
    a_ = add_image(folder_, (library() / "a.jpg").string());
    b_ = add_image(folder_, (library() / "b.jpg").string());
    c_ = add_image(other_folder_, (library() / "other/c.jpg").string());
  }

  // Inserts a variant row and answers its id.
  std::int64_t add_variant(std::int64_t image_id, const std::string& prompt) {
    const std::string path = variant_path(image_id, prompt);
    sql("INSERT INTO reimagines (image_id, prompt, generated_image_path) VALUES (" +
        std::to_string(image_id) + ", '" + prompt + "', '" + path + "')");
    // The largest id is the row just inserted, as ids count up from 1 in a fresh table; the
    // whole-object check below relies on this when it expects id 3.
    return scalar("SELECT MAX(id) FROM reimagines");
  }
  std::string variant_path(std::int64_t image_id, const std::string& prompt) {
    // The prompt doubles as the file name, so listed can work out the path a row must carry from
    // its image id and prompt alone. Nothing is created on disk here.
    return (library() / "_reimagines" / std::to_string(image_id) / (prompt + ".webp")).string();
  }

  // Each group as "<image id>:<prompt>,<prompt>".
  std::vector<std::string> listed(std::int64_t folder_id) {
    auto groups = get_reimagines(static_cast<std::int32_t>(folder_id));
    // error() is read only when the check fails, as the message is not built otherwise. The test
    // then goes on, and value_or below turns the failure into an empty list.
    EXPECT_TRUE(groups.has_value()) << groups.error().text();
    std::vector<std::string> out;
    for (const ReimagineGroup& group : groups.value_or(std::vector<ReimagineGroup>{})) {
      std::string line = std::to_string(group.image.id) + ":";
      for (const Reimagine& variant : group.reimagines) {
        EXPECT_EQ(variant.image_id, group.image.id);
        EXPECT_EQ(variant.image_path, variant_path(variant.image_id, variant.prompt));
        // The line ends in ':' just before its first prompt, so the comma starts with the second:
        // "1:", "1:a1", "1:a1,a2".
        line += (line.back() == ':' ? "" : ",") + variant.prompt;
      }
      out.push_back(line);
    }
    return out;
  }

  std::int64_t folder_ = 0, other_folder_ = 0, a_ = 0, b_ = 0, c_ = 0;
};

// The rows go in as a1, b1, c1, a2, a3. The later a rows must join the group that a1 opened,
// although b1 lies between them, and b's group stays second.
TEST_F(ReimagineListingTest, GroupsBySourceInFirstOccurrenceOrder) {
  for (const auto& [image, prompt] : std::vector<std::pair<std::int64_t, std::string>>{
           {a_, "a1"}, {b_, "b1"}, {c_, "c1"}, {a_, "a2"}, {a_, "a3"}}) {
    add_variant(image, prompt);
  }
  // A variant whose source image row is gone stays out of every listing.
  sql("PRAGMA foreign_keys = OFF; INSERT INTO reimagines (image_id, prompt, generated_image_path) "
      "VALUES (9999, 'orphan', '/x.webp')");

  const std::string a = std::to_string(a_), b = std::to_string(b_), c = std::to_string(c_);
  EXPECT_EQ(listed(folder_), (std::vector<std::string>{a + ":a1,a2,a3", b + ":b1"}));
  EXPECT_EQ(listed(other_folder_), (std::vector<std::string>{c + ":c1"}));
  // An unknown folder id gives an empty listing and not an error, which listed would report.
  EXPECT_TRUE(listed(12345).empty());

  // The source image carries only its id and path; every key is present.
  auto groups = get_reimagines(static_cast<std::int32_t>(other_folder_));
  ASSERT_TRUE(groups.has_value());
  // Comparing the text pins the key order and the default values as well. The id is 3 because c1
  // was the third variant inserted.
  EXPECT_EQ(dump_json(Json(groups->front())),
            R"({"image":{"id":)" + c + R"(,"path":")" + (library() / "other/c.jpg").string() +
                R"(","hash":"","folder_id":0,"is_optimized":false,"is_indexed":false,)"
                R"("face_processed":false,"distance":null,"thumbnail_path":null,"created_at":0,)"
                R"("modified_at":0},"reimagines":[{"id":3,"image_id":)" +
                c + R"(,"prompt":"c1","image_path":")" + variant_path(c_, "c1") + R"("}]})");
}

// A source image waiting for its file is out of sight with its variants;
// they show again when it is claimed back.
TEST_F(ReimagineListingTest, VariantsOfAWaitingSourceLeaveAndComeBack) {
  add_variant(a_, "a1");
  add_variant(b_, "b1");
  const std::string a = std::to_string(a_), b = std::to_string(b_);
  sql("UPDATE images SET vanished_at = 1 WHERE id = " + a);
  EXPECT_EQ(listed(folder_), std::vector<std::string>{b + ":b1"});
  sql("UPDATE images SET vanished_at = NULL");
  EXPECT_EQ(listed(folder_), (std::vector<std::string>{a + ":a1", b + ":b1"}));
}

// The folder holds one good row and one with a NULL prompt. The listing must fail as a whole and
// not answer with the part it could read.
TEST_F(ReimagineListingTest, RowThatCannotBeReadFailsTheListing) {
  add_variant(a_, "a1");
  sql("INSERT INTO reimagines (image_id, prompt, generated_image_path) VALUES (" +
      std::to_string(a_) + ", NULL, '/x.webp')");
  ::testing::internal::CaptureStdout();
  auto groups = get_reimagines(static_cast<std::int32_t>(folder_));
  const std::string log = ::testing::internal::GetCapturedStdout();
  ASSERT_FALSE(groups.has_value());
  EXPECT_EQ(groups.error(), (Error{"database_operation", "A database error occurred",
                                   "Please try again or restart the application"}));
  // The caller gets a general message, so the log is where the database failure shows.
  EXPECT_NE(log.find("Database error: "), std::string::npos) << log;
}

TEST_F(ReimagineListingTest, DeleteForgetsTheRowAndKeepsTheFile) {
  const std::int64_t a1 = add_variant(a_, "a1");
  add_variant(a_, "a2");
  const std::int64_t b1 = add_variant(b_, "b1");
  // add_variant writes just the row, so the file whose survival is checked at the end has to be
  // made by hand.
  fs::create_directories(fs::path(variant_path(b_, "b1")).parent_path());
  std::ofstream(variant_path(b_, "b1")) << "webp";

  const std::string a = std::to_string(a_);
  struct Step {
    std::int64_t id;
    std::vector<std::string> after;
  };
  // The steps build on each other, so their order matters: from a1, a2 and b1, the first leaves a2
  // and b1, the second a2, and the third the same again.
  const Step steps[] = {
      {a1, {a + ":a2", std::to_string(b_) + ":b1"}},
      {b1, {a + ":a2"}},   // a group whose last variant goes disappears
      {999, {a + ":a2"}},  // an id that does not exist changes nothing
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.id);
    ASSERT_TRUE(delete_reimagine(static_cast<std::int32_t>(step.id)).has_value());
    EXPECT_EQ(listed(folder_), step.after);
  }
  EXPECT_TRUE(fs::exists(variant_path(b_, "b1")));
}

}  // namespace
}  // namespace quillory::test
