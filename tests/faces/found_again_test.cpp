// The people labels of a photo whose picture changed, held while its faces
// are looked for again, meet the boxes the service finds in the new picture:
// through the real change write and the real face store, on SQLite + vec0.
#include <algorithm>

#include "embeddings/detail/faces.h"
#include "faces/faces_fixture.h"
#include "images/detail/image_tables.h"
#include "media/stale_faces.h"

namespace quillory::testing {
namespace {

struct Place {
  float x_start, y_start, x_end, y_end;
};

// Where the fixture's add_box puts every box.
constexpr Place kLabelled{0.25f, 0.5f, 0.75f, 1.0f};
// Elsewhere in the picture, overlapping nothing of kLabelled.
constexpr Place kElsewhere{0.0f, 0.0f, 0.2f, 0.2f};

struct Found {
  Place place;
  float angle;  // of the vector, from axis(0)
};

class FoundAgainTest : public FacesDbTest {
 protected:
  // What the change write does to the row's faces when its content changes
  // in a folder that detects faces; the row's hash becomes `hash`.
  void change_picture(Image& image, const std::string& hash) {
    const ContextMap context;
    exec("UPDATE images SET hash = '" + hash + "' WHERE id = " + std::to_string(image.id));
    image.hash = hash;
    ASSERT_TRUE(write_in_transaction(transaction_texts("test", "", "", ""), context,
                                     [&](const Connection& connection) -> Status {
                                       return drop_stale_faces(connection, image_tables(),
                                                               StaleFaces{.look_again = true},
                                                               image.id, "test", context);
                                     })
                    .has_value());
  }

  std::int64_t held() { return scalar("SELECT count(*) FROM held_face_images"); }

  std::int64_t add_box_at(std::int64_t image_id, const Place& place, float angle) {
    return add_box(image_id, axis(angle), {place.x_start, place.y_start, place.x_end, place.y_end});
  }
};

// Two labelled faces: Alice set by hand and Bob taken off by hand on one box,
// Carol put by the people pass on another far from it. After the change,
// each label is back on the new box in its place with a near vector, or gone.
TEST_F(FoundAgainTest, ALabelReturnsOnlyToItsFaceFoundAgainInItsPlace) {
  struct Case {
    const char* name;
    std::vector<Found> found;
    // Index into `found` of the box that takes Alice and Bob, and Carol; -1: gone.
    int alice_and_bob, carol;
  };
  const float kLittle = 0.3f;  // cosine distance about 0.045: the same person
  const float kOther = 0.6f;   // about 0.175: somebody else
  const Place a_few_pixels_off{0.27f, 0.51f, 0.77f, 1.0f};
  const Place half_over{0.5f, 0.5f, 1.0f, 1.0f};
  const Case cases[] = {
      {"both found again as they were", {{kElsewhere, 1.5f}, {kLabelled, 0}}, 1, 0},
      {"a few pixels off, a little changed", {{a_few_pixels_off, kLittle}}, 0, -1},
      {"same place, another face", {{kLabelled, kOther}}, -1, -1},
      {"same face, moved", {{kElsewhere, 0}}, -1, -1},
      {"same face, half over its place", {{half_over, 0}}, -1, -1},
      {"the nearer of two in its place", {{kLabelled, kLittle}, {kLabelled, 0.1f}}, 1, -1},
      {"no face found", {}, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto folder = add_folder("/library" + std::string(c.name));
    Image image = add_image(folder, "/library/p.jpg");
    const auto alice = add_person(folder, "Alice");
    const auto bob = add_person(folder, "Bob");
    const auto carol = add_person(folder, "Carol");
    const auto first = add_box(image.id, axis(0));
    add_label(alice, image.id, first, "manual");
    add_label(bob, image.id, first, "removed");
    add_label(carol, image.id, add_box_at(image.id, kElsewhere, 1.5f), "auto");
    exec("UPDATE images SET face_processed = 1 WHERE id = " + std::to_string(image.id));

    change_picture(image, "new");
    EXPECT_EQ(held(), 3);
    EXPECT_EQ(scalar("SELECT count(*) FROM face_images"), 0) << "no old label shows meanwhile";

    std::vector<FaceInfo> faces;
    for (const Found& f : c.found) {
      faces.push_back(FaceInfo{0, -1, image.id, f.place.x_start, f.place.y_start, f.place.x_end,
                               f.place.y_end, axis(f.angle)});
    }
    ASSERT_TRUE(add_face_image_embeddings_to_db({image}, {faces}).has_value());
    const auto boxes = query_ints(db(), "SELECT id FROM face_image_boxes WHERE image_id = " +
                                            std::to_string(image.id) + " ORDER BY id");
    ASSERT_EQ(boxes.size(), c.found.size());
    std::vector<std::string> expected;
    const auto on = [&](int index, std::int64_t face, const char* rest) {
      if (index >= 0) {
        expected.push_back(std::to_string(face) + ":" + std::to_string(boxes[index]) + rest);
      }
    };
    on(c.alice_and_bob, alice, ":1:0");
    on(c.alice_and_bob, bob, ":1:1");
    on(c.carol, carol, ":0:0");
    std::ranges::sort(expected);
    auto stored = labels();
    std::ranges::sort(stored);
    EXPECT_EQ(stored, expected);
    EXPECT_EQ(held(), 0);
    EXPECT_EQ(scalar("SELECT face_processed FROM images WHERE id = " + std::to_string(image.id)),
              1);
    exec("DELETE FROM face_images");
  }
}

// Faces found in the picture a row showed before it changed again are not
// its faces: nothing is stored, the labels stay held and the row is looked at
// again. A held label goes with its row or its person.
TEST_F(FoundAgainTest, HeldLabelsWaitForTheRowsOwnFacesAndGoWithRowOrPerson) {
  const auto folder = add_folder();
  Image photo = add_image(folder, "/library/p.jpg");
  Image other = add_image(folder, "/library/q.jpg");
  const auto alice = add_person(folder, "Alice");
  const auto bob = add_person(folder, "Bob");
  add_label(alice, photo.id, add_box(photo.id, axis(0)), "manual");
  add_label(bob, other.id, add_box(other.id, axis(0)), "manual");
  change_picture(photo, "second");
  change_picture(other, "second");
  Image asked = photo;
  change_picture(photo, "third");

  ASSERT_TRUE(add_face_image_embeddings_to_db(
                  {asked}, {{FaceInfo{0, -1, photo.id, 0.25f, 0.5f, 0.75f, 1.0f, axis(0)}}})
                  .has_value());
  EXPECT_EQ(scalar("SELECT count(*) FROM face_image_boxes"), 0);
  EXPECT_EQ(scalar("SELECT face_processed FROM images WHERE id = " + std::to_string(photo.id)), 0);
  EXPECT_EQ(held(), 2);

  exec("DELETE FROM images WHERE id = " + std::to_string(photo.id));
  EXPECT_EQ(held(), 1);
  exec("DELETE FROM faces WHERE id = " + std::to_string(bob));
  EXPECT_EQ(held(), 0);
}

}  // namespace
}  // namespace quillory::testing
