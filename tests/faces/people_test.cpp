/*
 * Exercises the commands that list people, page through a person's images and change the labels on
 * face boxes, against a real migrated database. Each test seeds folders, images, boxes and labels
 * through the fixture or raw SQL, calls a command, then compares its answer with hand-worked
 * values, a plain reference query or the stored label rows. A label links a person, an image and a
 * box, so one image can carry several labels of the same person. Removed labels stay as rows, and
 * the tests check that readers skip them.
 */
#include <algorithm>

#include "faces/commands.h"
#include "faces/faces_fixture.h"

namespace quillory::testing {
namespace {

using PeopleTest = FacesDbTest;
using LabelsTest = FacesDbTest;

// Keeps the order of the input, so comparing the result with a list of ids checks the sort order
// as well as the membership.
std::vector<std::int64_t> image_ids(const std::vector<Image>& images) {
  std::vector<std::int64_t> ids;
  for (const Image& image : images) ids.push_back(image.id);
  return ids;
}

// Anna has three labels that are not removed, two on image a and one on b, so a count of labels
// would give 3 where a count of distinct images gives 2. Image c has only a removed label and adds
// nothing.
TEST_F(PeopleTest, CountsAndListsDistinctImagesOfLabelsThatAreNotRemoved) {
  const auto folder = add_folder();
  const auto a = add_image(folder, "/library/a.jpg");
  const auto b = add_image(folder, "/library/b.jpg");
  const auto c = add_image(folder, "/library/c.jpg");
  // Galleries list the latest modified image first, so this date puts b ahead of a although a was
  // inserted first.
  exec("UPDATE images SET image_modified_at = 300 WHERE id = " + std::to_string(b.id));
  const auto video = add_video(folder, "/library/v.mp4");
  const auto anna = add_person(folder, "Anna");
  // Two boxes of Anna on image a, an automatic label on b, a removed one on c.
  add_label(anna, a.id, add_box(a.id, axis(0)), "manual");
  add_label(anna, a.id, add_box(a.id, axis(1)), "auto");
  add_label(anna, b.id, add_box(b.id, axis(0)), "auto");
  add_label(anna, c.id, add_box(c.id, axis(0)), "removed");
  // A video label of the same person must not raise num_images, which stays at 2 below.
  exec("INSERT INTO face_videos (face_id, video_id, embedding_id) VALUES (" +
       std::to_string(anna) + ", " + std::to_string(video.id) + ", 1)");
  ASSERT_TRUE(create_face(folder, "").has_value());  // empty names are allowed

  auto faces = list_faces(folder);
  ASSERT_TRUE(faces.has_value());
  // The two are Anna and the person with the empty name. Anna is then looked up by id, so the
  // order of the list is not part of the check.
  ASSERT_EQ(faces->size(), 2u);
  const auto found = std::ranges::find(*faces, anna, &Face::id);
  ASSERT_NE(found, faces->end());
  EXPECT_EQ(found->name, "Anna");
  EXPECT_EQ(found->num_images, 2);

  auto one = get_face_by_id(static_cast<std::int32_t>(anna));
  ASSERT_TRUE(one.has_value());
  EXPECT_EQ(one->num_images, 2);

  // The arguments are person, limit, offset. A limit of -1 returns everything, while a limit of 0
  // further down returns nothing. With the order b, a, limit 1 and offset 1 skip b and return a.
  auto gallery = list_face_images(anna, -1, 0);
  ASSERT_TRUE(gallery.has_value());
  EXPECT_EQ(image_ids(*gallery), (std::vector<std::int64_t>{b.id, a.id}));
  ASSERT_TRUE(gallery->front().thumbnail_path.has_value());
  EXPECT_FALSE(gallery->front().is_indexed);
  EXPECT_EQ(image_ids(*list_face_images(anna, 1, 1)), (std::vector<std::int64_t>{a.id}));
  EXPECT_TRUE(list_face_images(anna, 0, 0)->empty());
  EXPECT_TRUE(list_face_images(999, 10, 0)->empty());
}

// An image waiting for its file leaves the person's images and count; its
// labels stay, and it is back in both once claimed.
TEST_F(PeopleTest, WaitingImagesLeaveThePersonAndComeBack) {
  const auto folder = add_folder();
  const auto a = add_image(folder, "/library/a.jpg");
  const auto b = add_image(folder, "/library/b.jpg");
  exec("UPDATE images SET image_modified_at = 300 WHERE id = " + std::to_string(b.id));
  const auto anna = add_person(folder, "Anna");
  add_label(anna, a.id, add_box(a.id, axis(0)), "manual");
  add_label(anna, b.id, add_box(b.id, axis(0)), "auto");
  // Asks all three readers at once and checks that the list and the single lookup agree on the
  // count. Taking front() relies on Anna being the only person in this folder.
  const auto shown = [&] {
    const auto listed = list_faces(folder);
    const auto one = get_face_by_id(static_cast<std::int32_t>(anna));
    const auto gallery = list_face_images(anna, -1, 0);
    EXPECT_TRUE(listed && one && gallery);
    EXPECT_EQ(listed->front().num_images, one->num_images);
    return std::pair{one->num_images, image_ids(*gallery)};
  };
  exec("UPDATE images SET vanished_at = 1 WHERE id = " + std::to_string(b.id));
  EXPECT_EQ(shown(), std::pair(std::int64_t{1}, std::vector<std::int64_t>{a.id}));
  // Only vanished_at is cleared and no label is written again, so b can return to the count and
  // the gallery only through the label it kept.
  exec("UPDATE images SET vanished_at = NULL");
  EXPECT_EQ(shown(), std::pair(std::int64_t{2}, std::vector<std::int64_t>{b.id, a.id}));
}

// However a person's images lie among the catalogue (a few, most, every one,
// bunched among the oldest, labelled twice, labels taken off, another
// person's labels beside them), every page answers what the one statement
// that sorted all of the person's images answered.
TEST_F(PeopleTest, ImagePagesMatchTheSortOfEveryImageOfThePerson) {
  // The images go into an empty table, so their ids run from 1 to 300 and equal i, which the label
  // conditions below depend on. The date i / 3 is an integer division: ids 3, 4 and 5 all get 1.
  // The reference query names no tie-breaker, so the pages must also match the order SQLite gives
  // to equal dates.
  constexpr int kRows = 300;
  const auto folder = add_folder();
  // Dates tie in threes and grow with the id.
  exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
       std::to_string(kRows) +
       ") INSERT INTO images (path, folder_id, hash, image_created_at, image_modified_at) "
       "SELECT '/library/' || i, " +
       std::to_string(folder) + ", 'h', 1, i / 3 FROM n");
  const auto anna = add_person(folder, "Anna");
  const auto ben = add_person(folder, "Ben");
  const struct {
    const char* name;
    const char* labelled;  // a condition on i, the image id
  } shapes[] = {
      {"none", "0"},
      {"a few", "i % 60 = 7"},
      {"most", "i % 4 != 0"},
      {"every image", "1"},
      {"bunched among the oldest", "i <= 90"},
  };
  // Uses the image id as the box id too and creates no boxes, since the listing is compared with a
  // query that reads only images and face_images.
  const auto label_rows = [&](std::int64_t person, const std::string& which, int removed) {
    exec("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
         std::to_string(kRows) +
         ") INSERT INTO face_images (face_id, image_id, embedding_id, is_removed) SELECT " +
         std::to_string(person) + ", i, i, " + std::to_string(removed) + " FROM n WHERE " + which);
  };
  for (const auto& shape : shapes) {
    exec("DELETE FROM face_images");
    // The parentheses keep the condition a single operand when AND or NOT is put around it, so a
    // shape containing OR would still select the right rows.
    const std::string labelled = std::string("(") + shape.labelled + ")";
    label_rows(anna, labelled, 0);
    // For "bunched among the oldest", images 8, 16 and so on up to 88 get two live labels and must
    // still be listed once. Images 5, 10 up to 90 also get a removed label, which must not hide
    // them. Images 93, 103 up to 293 have only a removed one and must stay out.
    label_rows(anna, labelled + " AND i % 8 = 0", 0);         // a second box, same image
    label_rows(anna, labelled + " AND i % 5 = 0", 1);         // a removed label beside it
    label_rows(anna, "NOT " + labelled + " AND i % 10 = 3", 1);  // only a removed label
    label_rows(ben, "NOT " + labelled, 0);
    // The pairs hold the offset first, whereas list_face_images takes the limit first.
    for (const auto& [offset, limit] : kPagesOfAFewHundred) {
      const auto listed = list_face_images(anna, limit, offset);
      ASSERT_TRUE(listed.has_value());
      EXPECT_EQ(image_ids(*listed),
                query_ints(db(), "SELECT id FROM images WHERE id IN (SELECT image_id FROM "
                                 "face_images WHERE face_id = " +
                                     std::to_string(anna) +
                                     " AND is_removed = 0) ORDER BY image_modified_at DESC "
                                     "LIMIT " +
                                     std::to_string(limit) + " OFFSET " + std::to_string(offset)))
          << shape.name << ", offset " << offset << ", limit " << limit;
    }
  }
}

TEST_F(PeopleTest, Failures) {
  auto missing_folder = create_face(12345, "Nobody");
  ASSERT_FALSE(missing_folder.has_value());
  EXPECT_EQ(missing_folder.error().display_message, "Unable to create face");
  EXPECT_EQ(missing_folder.error().method_name, "create_face");

  auto missing_face = get_face_by_id(77);
  ASSERT_FALSE(missing_face.has_value());
  EXPECT_EQ(missing_face.error().display_message, "Could not locate the face in the database");
  EXPECT_EQ(missing_face.error().action, "The face might have been deleted or not yet indexed");

  // An unknown folder lists nobody and is no error, unlike the lookup of an unknown person above.
  EXPECT_TRUE(list_faces(12345)->empty());
}

// Three boxes cover the cases: one without labels is shown with face_id -1, one with only a
// removed label is left out, and one with a removed and a live label is shown once, under the live
// person.
TEST_F(LabelsTest, ImageFacesShowUnlabelledBoxesAndHideRemovedLabels) {
  const auto folder = add_folder();
  const auto image = add_image(folder, "/library/a.jpg");
  const auto anna = add_person(folder, "Anna");
  const auto ben = add_person(folder, "Ben");
  const auto bare = add_box(image.id, axis(0));
  const auto removed_only = add_box(image.id, axis(0.2f));
  const auto removed_and_auto = add_box(image.id, axis(0.4f));
  add_label(anna, image.id, removed_only, "removed");
  add_label(anna, image.id, removed_and_auto, "removed");
  add_label(ben, image.id, removed_and_auto, "auto");

  auto boxes = get_image_faces(image.id);
  ASSERT_TRUE(boxes.has_value());
  std::vector<std::pair<std::int64_t, std::int64_t>> seen;
  for (const FaceInfo& box : *boxes) {
    seen.emplace_back(box.id, box.face_id);
    EXPECT_EQ(box.image_id, image.id);
    // The stored box has a vector of 1152 floats, but this listing returns its boxes without it.
    EXPECT_TRUE(box.embedding.empty());
    EXPECT_FLOAT_EQ(box.x_start, 0.25f);
    EXPECT_FLOAT_EQ(box.y_end, 1.0f);
  }
  // Sorted by box id first, so the test does not depend on the order in which the boxes come back.
  std::ranges::sort(seen);
  EXPECT_EQ(seen, (std::vector<std::pair<std::int64_t, std::int64_t>>{{bare, -1},
                                                                      {removed_and_auto, ben}}));
  EXPECT_TRUE(get_image_faces(999)->empty());
}

TEST_F(LabelsTest, AddReplacesEveryLabelOfTheBoxWithOneManualLabel) {
  const auto folder = add_folder();
  const auto image = add_image(folder, "/library/a.jpg");
  const auto anna = add_person(folder, "Anna");
  const auto ben = add_person(folder, "Ben");
  const auto box = add_box(image.id, axis(0));
  add_label(anna, image.id, box, "removed");
  add_label(ben, image.id, box, "auto");

  // The box starts with two rows, Anna removed and Ben automatic. Adding Anna leaves one row
  // ending in ":1:0", manual and not removed, so her earlier removal no longer counts.
  ASSERT_TRUE(add_image_to_face(anna, image.id, box).has_value());
  EXPECT_EQ(labels(), (std::vector<std::string>{std::to_string(anna) + ":" +
                                                std::to_string(box) + ":1:0"}));

  // Taking a person off keeps the row and marks it removed, ":1:1", instead of deleting it.
  ASSERT_TRUE(delete_image_from_face(anna, image.id, box).has_value());
  EXPECT_EQ(labels(), (std::vector<std::string>{std::to_string(anna) + ":" +
                                                std::to_string(box) + ":1:1"}));
  // Removing a person the box is not attached to changes nothing.
  ASSERT_TRUE(delete_image_from_face(ben, image.id, box).has_value());
  EXPECT_EQ(labels().size(), 1u);
}

// Adding replaces the labels already on the box, so a failure halfway could lose them. After each
// refused add the label rows must equal the ones stored before it.
TEST_F(LabelsTest, FailedOrRefusedAddKeepsTheExistingLabel) {
  const auto folder = add_folder();
  const auto image = add_image(folder, "/library/a.jpg");
  const auto other = add_image(folder, "/library/b.jpg");
  const auto anna = add_person(folder, "Anna");
  const auto box = add_box(image.id, axis(0));
  const auto other_box = add_box(other.id, axis(0));
  add_label(anna, image.id, box, "manual");
  const auto before = labels();

  struct Case {
    const char* name;
    std::int64_t face_id, image_id, box_id;
  };
  const Case cases[] = {
      {"person that does not exist fails at the insert", 999, image.id, box},
      {"box of another image", anna, image.id, other_box},
      {"box that does not exist", anna, image.id, 4242},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto added = add_image_to_face(c.face_id, c.image_id, c.box_id);
    ASSERT_FALSE(added.has_value());
    EXPECT_EQ(added.error().display_message, "Unable to add image to face");
    EXPECT_EQ(labels(), before);
  }
}

TEST_F(LabelsTest, DeletingABoxRemovesItWithAllItsLabels) {
  const auto folder = add_folder();
  const auto image = add_image(folder, "/library/a.jpg");
  const auto anna = add_person(folder, "Anna");
  const auto box = add_box(image.id, axis(0));
  const auto kept = add_box(image.id, axis(1));
  add_label(anna, image.id, box, "manual");
  add_label(anna, image.id, kept, "auto");

  ASSERT_TRUE(delete_face_image_embedding(box).has_value());
  // Deleting a box id that does not exist succeeds and leaves the other box and its label alone.
  ASSERT_TRUE(delete_face_image_embedding(4242).has_value());
  EXPECT_EQ(count("SELECT COUNT(*) FROM face_image_embeddings"), 1);
  EXPECT_EQ(labels(), (std::vector<std::string>{std::to_string(anna) + ":" +
                                                std::to_string(kept) + ":0:0"}));
}

}  // namespace
}  // namespace quillory::testing
