// The three listing modes: order, filters, paging, the k = 200 bound, the
// text-vector cache, and thumbnails shown only when present.
#include "images/listing.h"

#include <filesystem>
#include <functional>
#include <map>

#include "core/app_settings.h"
#include "core/db.h"
#include "embeddings/search_embedding.h"
#include "images/commands.h"
#include "images/images_fixture.h"

namespace quillory {
namespace {

using test::ImagesDbTest;

// Reduces a listing to its ids in the order returned. A failed listing is reported with its error
// text and then counts as empty, so a table-driven loop goes on to its next case.
std::vector<std::int64_t> ids(const Result<std::vector<Image>>& images) {
  EXPECT_TRUE(images.has_value()) << (images ? "" : images.error().text());
  std::vector<std::int64_t> out;
  for (const Image& image : images.value_or(std::vector<Image>{})) out.push_back(image.id);
  return out;
}

// Every test starts from the same five images in two folders and its own empty vector cache.
// Expected ids in the tests are literals, so adding, removing or reordering a seeded row shifts
// them.
class ImageListingTest : public ImagesDbTest {
 protected:
  void SetUp() override {
    ImagesDbTest::SetUp();
    // The first folder gets id 1, which the SQL in this file writes as a literal, so it has to be
    // added before the other one.
    folder_ = add_folder("/lib");
    other_ = add_folder("/other");
    // Modified at 100, 300, 200, 400; ids 1..4. Vectors along axis 0 at
    // growing distance from image 1.
    for (const std::int64_t modified : {100, 300, 200, 400}) {
      const auto id = add_image(folder_, "/lib/" + std::to_string(modified) + ".jpg", modified);
      // The id doubles as the position on the axis: image 1 sits at 1.0 and image 4 at 4.0, so the
      // distance between two of them is the difference of their ids.
      add_vector(id, unit_vector(0, static_cast<float>(id)));
    }
    const auto stranger = add_image(other_, "/other/x.jpg", 500);  // id 5
    // At 2.4 this image lies between images 2 and 3. It is nearer to image 1 than image 3 is, so a
    // similarity search that forgot the folder filter would show it in second place.
    add_vector(stranger, unit_vector(0, 2.4f));
    // Image 2 shows both people, image 3 has ann and a removed label for bob, image 4 has ann
    // alone and image 1 nobody. Asking for both therefore leaves image 2 only.
    sql("INSERT INTO faces (name, folder_id) VALUES ('ann', 1), ('bob', 1);"
        "INSERT INTO face_images (face_id, embedding_id, image_id, is_removed) VALUES "
        "(1, 0, 2, 0), (2, 0, 2, 0), (1, 0, 3, 0), (2, 0, 3, 1), (1, 0, 4, 0);");
  }
  // Lists with the fixture's own cache, so several calls within one test share their text vectors.
  // A folder id left at 0 stands for the seeded folder; any other id, such as the unknown 77, goes
  // through untouched.
  Result<std::vector<Image>> list(ListImagesArgs args) {
    if (args.folder_id == 0) args.folder_id = folder_;
    return list_images(args, search_vectors_from(cache_));
  }

  std::int64_t folder_ = 0, other_ = 0;
  SearchVectorCache cache_;
};

// By modification time the seeded ids run 4 (400), 2 (300), 3 (200), 1 (100). Filters thin out
// that sequence without reordering it, and offset and limit then cut a window from it: offset 1
// with limit 2 gives 2 and 3.
TEST_F(ImageListingTest, PlainListingOrdersFiltersAndPages) {
  const struct {
    const char* name;
    ListImagesArgs args;
    std::vector<std::int64_t> expected;
  } cases[] = {
      {"all, newest first", {.limit = 96}, {4, 2, 3, 1}},
      {"page", {.offset = 1, .limit = 2}, {2, 3}},
      {"past the end", {.offset = 4, .limit = 2}, {}},
      {"negative limit means all", {.offset = 1, .limit = -1}, {2, 3, 1}},
      {"bounds are inclusive", {.limit = 9, .start_timestamp = 200, .end_timestamp = 300}, {2, 3}},
      {"lower bound only", {.limit = 9, .start_timestamp = 300}, {4, 2}},
      {"one person", {.limit = 9, .people_ids = std::vector<std::int64_t>{1}}, {4, 2, 3}},
      {"both people; removed labels do not count",
       {.limit = 9, .people_ids = std::vector<std::int64_t>{1, 2}},
       {2}},
      {"empty people list filters nothing",
       {.limit = 9, .people_ids = std::vector<std::int64_t>{}},
       {4, 2, 3, 1}},
      {"unknown person", {.limit = 9, .people_ids = std::vector<std::int64_t>{99}}, {}},
      {"unknown folder", {.folder_id = 77, .limit = 9}, {}},
      {"empty term is no text search", {.limit = 9, .search_term = ""}, {4, 2, 3, 1}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ids(list(c.args)), c.expected) << c.name;
  }
}

TEST_F(ImageListingTest, RecordsCarryThumbnailsOnlyWhenPresent) {
  // One byte is no valid JPEG; a listing needs the file to be there under the image's id and does
  // not decode it.
  test::write_file(thumbnails() / "2.jpg", {1});
  const auto images = list({.limit = 9}).value();
  // Stops the test before the indexing below could run past the end. Position 0 holds image 4 and
  // position 1 holds image 2, the one with a thumbnail.
  ASSERT_EQ(images.size(), 4u);
  EXPECT_EQ(images[1].thumbnail_path, (thumbnails() / "2.jpg").string());
  EXPECT_EQ(images[0].thumbnail_path, std::nullopt);
  EXPECT_TRUE(images[0].is_indexed);
  EXPECT_EQ(images[0].path, "/lib/400.jpg");
  EXPECT_EQ(images[0].modified_at, 400);
  EXPECT_EQ(images[0].distance, std::nullopt);
}

// Each listing looks at the thumbnails folder afresh: a folder missing
// altogether, files added or removed between two listings, a link whose
// target is gone (not shown, as a stat of the path says).
TEST_F(ImageListingTest, ThumbnailPresenceFollowsTheFolderBetweenListings) {
  namespace fs = std::filesystem;
  // Maps ids to thumbnail paths and leaves out images without one, so an expected map also states
  // which images must show nothing.
  const auto shown = [&] {
    std::map<std::int64_t, std::string> out;
    const auto images = list({.limit = 9});
    EXPECT_TRUE(images.has_value());
    for (const Image& image : images.value_or(std::vector<Image>{})) {
      if (image.thumbnail_path) out[image.id] = *image.thumbnail_path;
    }
    return out;
  };
  const auto path_of = [&](const char* name) { return (thumbnails() / name).string(); };
  // The steps build on each other: each changes the folder as the previous one left it, so their
  // order matters.
  const struct {
    const char* name;
    std::function<void()> change;
    std::map<std::int64_t, std::string> expected;
  } steps[] = {
      {"no thumbnails folder", [&] { fs::remove_all(thumbnails()); }, {}},
      {"folder and two files made",
       [&] {
         fs::create_directory(thumbnails());
         test::write_file(thumbnails() / "1.jpg", {1});
         test::write_file(thumbnails() / "4.jpg", {1});
         // The link dangles at first, so image 3 is missing from this step's result. The next step
         // creates the target, and image 3 then appears under the link's own path, not the
         // target's.
         fs::create_symlink(thumbnails() / "gone.jpg", thumbnails() / "3.jpg");
       },
       {{1, path_of("1.jpg")}, {4, path_of("4.jpg")}}},
      {"one removed, its link target made",
       [&] {
         fs::remove(thumbnails() / "4.jpg");
         test::write_file(thumbnails() / "gone.jpg", {1});
       },
       {{1, path_of("1.jpg")}, {3, path_of("3.jpg")}}},
      {"folder removed again", [&] { fs::remove_all(thumbnails()); }, {}},
  };
  for (const auto& step : steps) {
    step.change();
    EXPECT_EQ(shown(), step.expected) << step.name;
  }
}

// From image 1 at 1.0, images 2, 3 and 4 are 1, 2 and 3 away. Image 5 at 2.4 can be the query
// although its folder is not the one listed: the distances 0.4, 0.6, 1.4 and 1.6 give 2, 3, 1, 4.
TEST_F(ImageListingTest, SimilarImagesByDistanceWithoutTheImageItself) {
  const struct {
    const char* name;
    ListImagesArgs args;
    std::vector<std::int64_t> expected;
  } cases[] = {
      {"nearest first, other folders out", {.limit = 9, .image_id = 1}, {2, 3, 4}},
      {"paging", {.offset = 1, .limit = 1, .image_id = 1}, {3}},
      {"date filter", {.limit = 9, .start_timestamp = 250, .image_id = 1}, {2, 4}},
      {"people filter",
       {.limit = 9, .image_id = 1, .people_ids = std::vector<std::int64_t>{1, 2}},
       {2}},
      {"query image from another folder", {.limit = 9, .image_id = 5}, {2, 3, 1, 4}},
      {"empty term still similar", {.limit = 9, .search_term = "", .image_id = 4}, {3, 2, 1}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ids(list(c.args)), c.expected) << c.name;
  }
  const auto nearest = list({.limit = 1, .image_id = 1}).value();
  // Images 1 and 2 sit at 1.0 and 2.0 on the same axis, and the record carries that gap; a plain
  // listing leaves the field unset.
  EXPECT_EQ(nearest.at(0).distance, 1.0f);
}

// The 200 nearest of the whole library include the query image itself and
// the other folder's image: 198 are left to list.
TEST_F(ImageListingTest, SearchesSeeOnlyTheTwoHundredNearest) {
  // Counts i from 0 to 204, which adds 205 rows with ids 6 to 210. The vectors follow separately
  // below, for the same id range.
  sql("WITH RECURSIVE n(i) AS (SELECT 0 UNION ALL SELECT i + 1 FROM n WHERE i < 204) "
      "INSERT INTO images (path, folder_id, hash, image_modified_at) "
      "SELECT '/lib/many' || i || '.jpg', 1, 'h', 1 FROM n");
  {
    auto connection = initialize_database();
    ASSERT_TRUE(connection->exec("BEGIN").has_value());
    auto insert =
        Statement::prepare(*connection, "INSERT INTO image_embeddings (id, vector) VALUES (?, ?)");
    for (std::int64_t id = 6; id <= 210; ++id) {
      ASSERT_TRUE(insert->bind_int64(1, id).has_value());
      // These lie on axis 1 at 10 + id, so image 6 is at 16 and image 210 at 220. Seen from image
      // 6, the five seeded vectors on axis 0 are about 16 away and fall well inside the nearest
      // 200.
      ASSERT_TRUE(
          insert->bind_blob(2, vector_to_blob(unit_vector(1, 10.0f + static_cast<float>(id))))
              .has_value());
      ASSERT_TRUE(insert->step().has_value());
      // SQLite refuses new bindings on a statement that has been stepped and not reset, so the
      // next round depends on this.
      ASSERT_TRUE(insert->reset().has_value());
    }
    // Overwriting the result with an error destroys the prepared statement, so it is finalized
    // before the commit.
    insert = std::unexpected(DbFailure{});
    ASSERT_TRUE(connection->exec("COMMIT").has_value());
  }
  // The 200 nearest are image 6 itself, the five seeded images and images 7 to 200. Taking away
  // image 6 and the other folder's image 5 leaves 4 + 194 = 198, however large the limit.
  EXPECT_EQ(list({.limit = 1000, .image_id = 6}).value().size(), 198u);
  // Paging cannot reach beyond the bound: offset 198 is already the end, though images 201 to 210
  // have vectors too.
  EXPECT_THAT(ids(list({.offset = 198, .limit = 10, .image_id = 6})), ::testing::IsEmpty());
}

// The row exists but has no vector to measure from. That has to surface as an error, since an
// empty list would read as "nothing similar".
TEST_F(ImageListingTest, SimilarSearchForAnImageWithoutVectorFails) {
  const auto bare = add_image(folder_, "/lib/bare.jpg", 1);
  EXPECT_EQ(list({.limit = 9, .image_id = bare}).error(),
            (Error{"list_images", "Some images could not be loaded correctly",
                   "This might indicate data corruption. Try reindexing the folder."}));
}

// A row whose file went waits out of sight: no mode lists it, and searching
// around it answers as around a row that is not there.
TEST_F(ImageListingTest, WaitingRowsLeaveEveryMode) {
  set_search_vector_source(
      [](const std::string&, bool) -> Result<std::vector<float>> { return unit_vector(0, 3.9f); });
  // Image 2 waits in the listed folder and image 5 in the other one, so both kinds of query image
  // are covered below. Their vectors and face labels stay in place, which means each mode has to
  // leave the rows out by itself.
  sql("UPDATE images SET vanished_at = 1000 WHERE id IN (2, 5)");
  const struct {
    const char* name;
    ListImagesArgs args;
    std::vector<std::int64_t> expected;
  } cases[] = {
      {"plain", {.limit = 9}, {4, 3, 1}},
      {"paged past the waiting row", {.offset = 1, .limit = 1}, {3}},
      {"dated", {.limit = 9, .start_timestamp = 200, .end_timestamp = 300}, {3}},
      {"one person", {.limit = 9, .people_ids = std::vector<std::int64_t>{1}}, {4, 3}},
      {"both people: their one image waits",
       {.limit = 9, .people_ids = std::vector<std::int64_t>{1, 2}},
       {}},
      {"similar", {.limit = 9, .image_id = 1}, {3, 4}},
      {"text search", {.limit = 9, .search_term = "cat"}, {4, 3, 1}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ids(list(c.args)), c.expected) << c.name;
  }
  // Around a waiting row from its own folder or another one, as around none.
  const auto around_missing = list({.limit = 9, .image_id = 99});
  // The failure for an id that does not exist is the yardstick for the loop below, so it has to be
  // an error before its contents are compared.
  ASSERT_FALSE(around_missing.has_value());
  for (const std::int64_t waiting : {2, 5}) {
    const auto around = list({.limit = 9, .image_id = waiting});
    ASSERT_FALSE(around.has_value()) << waiting;
    EXPECT_EQ(around.error(), around_missing.error()) << waiting;
  }
  // Claimed back, the row is listed again where it was.
  sql("UPDATE images SET vanished_at = NULL WHERE id = 2");
  // Only the mark was cleared, so image 2 returns to second place by its unchanged modification
  // time of 300.
  EXPECT_EQ(ids(list({.limit = 9})), (std::vector<std::int64_t>{4, 2, 3, 1}));
}

// The query vector at 3.9 ranks the images 4, 3, 2, 1. Image 1 being listed proves that the term
// won: a search around image 1 would leave it out and start with image 2.
TEST_F(ImageListingTest, TextSearchEmbedsEachKeyOncePerMode) {
  std::vector<std::pair<std::string, bool>> requests;
  set_search_vector_source([&](const std::string& text, bool local) -> Result<std::vector<float>> {
    requests.emplace_back(text, local);
    return unit_vector(0, 3.9f);
  });
  // Both a term and an image id: the term wins.
  EXPECT_EQ(ids(list({.limit = 9, .search_term = "cat", .image_id = 1})),
            (std::vector<std::int64_t>{4, 3, 2, 1}));
  // The same term in the same mode: this page comes from the cached vector and adds no entry to
  // the requests.
  EXPECT_EQ(ids(list({.offset = 1, .limit = 1, .search_term = "cat"})),
            (std::vector<std::int64_t>{3}));
  // Switching the mode makes the known term count as new, because the cache key carries the mode
  // as a prefix. A vector made in one mode is thus not reused in the other.
  ASSERT_TRUE(set_app_setting("use_local_search", "true").has_value());
  EXPECT_EQ(ids(list({.limit = 1, .search_term = "cat"})), (std::vector<std::int64_t>{4}));
  // Blanks are a term like any other and reach the source untrimmed.
  EXPECT_EQ(ids(list({.limit = 1, .search_term = "  "})), (std::vector<std::int64_t>{4}));
  EXPECT_EQ(requests, (std::vector<std::pair<std::string, bool>>{
                          {"cat", false}, {"cat", true}, {"  ", true}}));
  EXPECT_TRUE(cache_.contains("api:cat"));
  EXPECT_TRUE(cache_.contains("local:cat"));
  EXPECT_TRUE(cache_.contains("local:  "));
}

// The source's own error reaches the caller, and the second identical search asks again instead of
// repeating a remembered failure, so a service that recovers is used at the next search.
TEST_F(ImageListingTest, FailedTextVectorIsNotCached) {
  int calls = 0;
  set_search_vector_source([&](const std::string&, bool) -> Result<std::vector<float>> {
    ++calls;
    return std::unexpected(Error{"get_text_embedding", "Service down", "Later"});
  });
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(list({.limit = 9, .search_term = "dog"}).error().method_name, "get_text_embedding");
  }
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(cache_.size(), 0u);
}

// is_indexed in a page agrees with the vector table itself as vectors come,
// go, come back and are replaced.
TEST_F(ImageListingTest, IsIndexedFollowsTheVectorTable) {
  const auto listed = [&] {
    std::map<std::int64_t, bool> indexed;
    const std::vector<Image> images = list({.limit = 9}).value();
    for (const Image& image : images) indexed[image.id] = image.is_indexed;
    return indexed;
  };
  // Asks the vector table directly, id by id, as an independent answer to compare with. It covers
  // ids 1 to 4, the same keys a full listing of the folder yields, so the two maps can be equal.
  const auto stored = [&] {
    std::map<std::int64_t, bool> indexed;
    auto connection = initialize_database();
    for (std::int64_t id = 1; id <= 4; ++id) {
      indexed[id] = query_int64(*connection,
                                "SELECT EXISTS (SELECT 1 FROM image_embeddings WHERE id = ?)", {id})
                        .value() != 0;
    }
    return indexed;
  };
  // The changes accumulate: the indexed ids go from all four to 1, 2, 4, then to 4 alone, then to
  // 3 and 4, and replacing a vector leaves that set as it is.
  const struct {
    const char* name;
    const char* change;
  } steps[] = {
      {"every image with a vector", ""},
      {"one vector removed", "DELETE FROM image_embeddings WHERE id = 3"},
      {"all but one removed", "DELETE FROM image_embeddings WHERE id IN (1, 2)"},
      {"a vector stored again",
       "INSERT INTO image_embeddings (id, vector) VALUES (3, "
       "(SELECT vector FROM image_embeddings WHERE id = 4))"},
      {"a vector replaced",
       "UPDATE image_embeddings SET vector = (SELECT vector FROM "
       "image_embeddings WHERE id = 3) WHERE id = 4"},
  };
  for (const auto& step : steps) {
    if (*step.change != '\0') sql(step.change);
    EXPECT_EQ(listed(), stored()) << step.name;
  }
  // Pins the final state to literal values, since the loop only shows that the two lookups agree
  // with each other.
  EXPECT_EQ(listed(), (std::map<std::int64_t, bool>{{1, false}, {2, false}, {3, true}, {4, true}}));
}

}  // namespace
}  // namespace quillory
