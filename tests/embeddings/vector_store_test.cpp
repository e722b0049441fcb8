/*
 * Stores image, video and face vectors through the batch writers and checks the resulting tables
 * with SQL. The tests cover exact float storage, pairing of owners and vectors by position, and
 * batches that leave nothing behind when one insert fails. For faces they also check the
 * face_processed mark, which is set even for an owner with an empty face list. Failures are
 * provoked mainly with vectors of 1000 floats where 1152 are stored elsewhere.
 */
#include "embeddings/detail/vector_store.h"
#include "embeddings/detail/faces.h"
#include "embeddings_fixture.h"
#include "videos/video_test_support.h"

namespace quillory::testing {
namespace {

using test::LogCapture;

class VectorStoreTest : public EmbeddingsDbTest {
 protected:
  // The images come back in the order they were added, so a position in this list can be paired
  // with the same position in a list of vectors.
  std::vector<Image> images(int n) {
    const auto folder = add_folder();
    std::vector<Image> out;
    for (int i = 0; i < n; ++i)
      out.push_back(add_image(folder, "/library/" + std::to_string(i) + ".jpg"));
    return out;
  }
};

// The seed goes up with the position, so vectors of the same size in one batch are made from
// different seeds. A size other than 1152 makes the entry that is meant to fail.
std::vector<std::vector<float>> vectors(std::initializer_list<std::size_t> sizes) {
  std::vector<std::vector<float>> out;
  std::uint32_t seed = 1;
  for (auto size : sizes) out.push_back(seeded_vector(seed++, size));
  return out;
}

// Negative zero equals zero under ==, and a subnormal could be flushed to zero on the way, so the
// comparison is made with memcmp on the raw bytes. The expected blob size is 1152 floats of 4
// bytes, 4608 in all.
TEST_F(VectorStoreTest, StoredVectorReadsBackBitForBit) {
  auto batch = images(1);
  auto v = seeded_vector(7);
  v[0] = -0.0f;
  v[1] = 1e-40f;  // subnormal
  ASSERT_TRUE(add_image_embeddings_to_db(batch, {v}).has_value());
  auto read = Statement::prepare(db(), "SELECT vector FROM image_embeddings WHERE id = ?");
  ASSERT_TRUE(read.has_value());
  ASSERT_TRUE(read->bind_int64(1, batch[0].id).has_value());
  ASSERT_TRUE(*read->step());
  const auto blob = read->column_blob(0);
  EXPECT_EQ(blob.size(), 4608u);
  const auto back = blob_to_vector(blob);
  ASSERT_EQ(back.size(), v.size());
  EXPECT_EQ(std::memcmp(back.data(), v.data(), v.size() * sizeof(float)), 0);
}

// Pairs are taken by position up to the shorter list; one bad insert loses
// the whole batch and names the record that failed.
TEST_F(VectorStoreTest, ImageBatchesPairByPositionAndStoreWholeOrNothing) {
  struct Case {
    const char* name;
    int images;
    std::vector<std::vector<float>> vectors;
    bool duplicate_first;  // the first image already has a vector
    std::int64_t rows;     // new rows after the call
    const char* display;   // nullptr: success
  };
  // Three images with two vectors give two rows, and so do two images with three vectors. In the
  // short vector case the first pair is good, so zero rows shows that its insert was undone as
  // well.
  const Case cases[] = {
      {"more images", 3, vectors({1152, 1152}), false, 2, nullptr},
      {"more vectors", 2, vectors({1152, 1152, 1152}), false, 2, nullptr},
      {"empty", 0, {}, false, 0, nullptr},
      {"short second vector", 3, vectors({1152, 1000, 1152}), false, 0,
       "Could not save analysis data for an image"},
      {"image already stored", 2, vectors({1152, 1152}), true, 0,
       "Could not save analysis data for an image"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The cases share one database, so vectors left by the previous case are cleared first.
    exec("DELETE FROM image_embeddings");
    auto batch = images(c.images);
    if (c.duplicate_first) store_image_vector(batch[0].id, seeded_vector(99));
    // Counted after the optional duplicate is stored, so that row is not taken for one written by
    // the call under test.
    const auto before = count("SELECT count(*) FROM image_embeddings");
    LogCapture log;
    auto stored = add_image_embeddings_to_db(batch, c.vectors);
    EXPECT_EQ(count("SELECT count(*) FROM image_embeddings") - before, c.rows);
    if (c.display == nullptr) {
      EXPECT_TRUE(stored.has_value());
    } else {
      ASSERT_FALSE(stored.has_value());
      EXPECT_EQ(stored.error().method_name, "add_image_embeddings_to_db");
      EXPECT_EQ(stored.error().display_message, c.display);
    }
  }
}

// The second vector is the bad one, so the log has to give the id of batch[1] and the position 1,
// counted from zero and written as a quoted string.
TEST_F(VectorStoreTest, FailedInsertLogsTheRecordAndItsPosition) {
  auto batch = images(2);
  LogCapture log;
  auto stored = add_image_embeddings_to_db(batch, vectors({1152, 1000}));
  ASSERT_FALSE(stored.has_value());
  const std::string text = log.text();
  EXPECT_NE(text.find("Failed to insert embedding for image ID " + std::to_string(batch[1].id)),
            std::string::npos);
  EXPECT_NE(text.find("\"current_index\": \"1\""), std::string::npos);
}

// Unlike an image, which may have only one vector, a video accepts a second write: the new row is
// added beside the first instead of failing or replacing it.
TEST_F(VectorStoreTest, VideoWrittenTwiceHasTwoRows) {
  const auto video = add_video(add_folder(), "/library/a.mp4");
  ASSERT_TRUE(add_video_embeddings_to_db({video}, vectors({1152})).has_value());
  ASSERT_TRUE(add_video_embeddings_to_db({video}, vectors({1152})).has_value());
  EXPECT_EQ(
      count("SELECT count(*) FROM video_embeddings WHERE video_id = " + std::to_string(video.id)),
      2);
}

// x fills the four coordinates as x to x + 3 and also seeds the vector, so face(1) and face(2)
// differ in both. Passing another dim gives a face whose insert fails.
FaceInfo face(float x, std::size_t dim = 1152) {
  return FaceInfo{0,     -1,    999,   x,
                  x + 1, x + 2, x + 3, seeded_vector(static_cast<std::uint32_t>(x), dim)};
}

// The second image has an empty list, which counts as processed with no faces found, while the
// third has no list at all. Only the first owns rows.
TEST_F(VectorStoreTest, FacesOfImagesAreStoredWithTheirOwnersAndMarkEveryPairedImage) {
  auto batch = images(3);
  // The third image has no list: it stays unprocessed and is sent again later.
  ASSERT_TRUE(add_face_image_embeddings_to_db(batch, {{face(1), face(2)}, {}}).has_value());
  EXPECT_EQ(count("SELECT count(*) FROM face_image_embeddings WHERE face_id = -1 AND image_id = " +
                  std::to_string(batch[0].id)),
            2);
  EXPECT_EQ(count("SELECT count(*) FROM face_image_embeddings"), 2);
  // Joins the marks in id order into one number: 1, 1 and 0 read as 110, so a single comparison
  // checks all three images.
  EXPECT_EQ(count("SELECT group_concat(face_processed, '') FROM (SELECT face_processed FROM images "
                  "ORDER BY id)"),
            110);
  // face(1) has the coordinates 1, 2, 3 and 4, so x_start = 1 together with y_end = 4 checks the
  // first and last of them.
  EXPECT_EQ(count("SELECT count(*) FROM face_image_embeddings WHERE x_start = 1 AND y_end = 4"), 1);
}

// The bad face is the last of four, after a complete first image and a good face of the second. No
// row and no mark may survive, so both images can be sent again.
TEST_F(VectorStoreTest, FailingFaceLeavesNoRowAndNoMark) {
  auto batch = images(2);
  LogCapture log;
  auto stored =
      add_face_image_embeddings_to_db(batch, {{face(1), face(2)}, {face(3), face(4, 1000)}});
  ASSERT_FALSE(stored.has_value());
  EXPECT_EQ(stored.error().display_message, "Could not save analysis data for a face embedding");
  EXPECT_EQ(count("SELECT count(*) FROM face_image_embeddings"), 0);
  EXPECT_EQ(count("SELECT count(*) FROM images WHERE face_processed = 1"), 0);
}

// The faces carry 999 in their third field, yet the rows must hold -1 as frame_idx. The second
// video has no faces and is still marked, which makes the final count 2.
TEST_F(VectorStoreTest, FacesOfVideoGetFrameIndexMinusOneAndMarkTheVideo) {
  const auto folder = add_folder();
  const auto video = add_video(folder, "/library/a.mp4");
  const auto empty = add_video(folder, "/library/b.mp4");
  ASSERT_TRUE(add_face_video_embeddings_to_db(video, {face(1), face(2), face(3)}).has_value());
  ASSERT_TRUE(add_face_video_embeddings_to_db(empty, {}).has_value());
  EXPECT_EQ(
      count("SELECT count(*) FROM face_video_embeddings WHERE frame_idx = -1 AND face_id = -1 "
            "AND video_id = " +
            std::to_string(video.id)),
      3);
  EXPECT_EQ(count("SELECT count(*) FROM videos WHERE face_processed = 1"), 2);
}

}  // namespace
}  // namespace quillory::testing
