#include <array>
#include <atomic>
#include <cmath>
#include <cstring>
#include <functional>
#include <span>
#include <thread>

#include "embeddings/clusters.h"
#include "embeddings/detail/cluster_memory.h"
#include "embeddings/duplicates.h"
#include "embeddings/pass_state_file.h"
#include "embeddings_fixture.h"
#include "images/indexing.h"
#include "images/thumbnails.h"
#include "support/saved_state_damage.h"
#include "videos/video_test_support.h"

namespace quillory::testing {
namespace {

using test::LogCapture;
using Ids = std::vector<std::vector<std::int64_t>>;

TEST(CosineDistanceTest, FollowsItsDefinition) {
  struct Case {
    std::vector<float> a, b;
    float expected;
  };
  const Case cases[] = {
      {{1, 0}, {0, 1}, 1.0f},
      {{1, 0}, {-1, 0}, 2.0f},
      {{1, 2}, {2, 4}, 0.0f},
      {{3, 4}, {3, 4}, 0.0f},
  };
  for (const Case& c : cases) {
    auto d = cosine_distance(c.a, c.b);
    ASSERT_TRUE(d.has_value());
    EXPECT_NEAR(*d, c.expected, 1e-6f);
  }
  EXPECT_EQ(cosine_distance(std::vector<float>{1, 0}, std::vector<float>{1, 0, 0}).error(),
            "Vectors must have the same length");
  EXPECT_EQ(cosine_distance(std::vector<float>{}, std::vector<float>{}).error(),
            "Vectors must not be empty");
  EXPECT_TRUE(std::isnan(*cosine_distance(std::vector<float>{0, 0}, std::vector<float>{1, 0})));
}

TEST(ClusterVectorTest, CentroidIsTheMeanSummedInJoiningOrder) {
  Cluster cluster{{1, 2}, {{1, 2}}, {1}};
  add_cluster_vector(cluster, std::vector<float>{3, 4});
  add_cluster_vector(cluster, std::vector<float>{5, 9});
  EXPECT_EQ(cluster.centroid, (std::vector<float>{3, 5}));
  EXPECT_EQ(cluster.vectors.size(), 3u);
}

// A vector at a chosen cosine distance-ish from the first axis.
std::vector<float> tilted(float angle, std::size_t dim = 8) {
  std::vector<float> v(dim, 0.0f);
  v[0] = std::cos(angle);
  v[1] = std::sin(angle);
  return v;
}

TEST(ClusterEmbeddingsTest, GreedyPassCases) {
  // cos distance 1 - cos(angle): 0.1 rad ~ 0.005, 0.2 rad ~ 0.02.
  struct Case {
    const char* name;
    std::vector<std::vector<float>> vectors;  // ids are 1..n in order
    Ids expected;
  };
  const Case cases[] = {
      {"identical pair", {tilted(0), tilted(0)}, {{1, 2}}},
      {"single image", {tilted(0)}, {}},
      {"far apart", {tilted(0), tilted(0.2f)}, {}},
      // B is close to A, C close to B but not to the mean of A and B.
      {"chain leaves C out", {tilted(0), tilted(0.12f), tilted(0.24f)}, {{1, 2}}},
      {"zero vector never joins",
       {std::vector<float>(8, 0.0f), std::vector<float>(8, 0.0f), tilted(0)},
       {}},
      // Two clusters at the same distance: the earlier one wins.
      {"tie goes to the first cluster", {tilted(0.1f), tilted(-0.1f), tilted(0)}, {{1, 3}}},
      {"two clusters in creation order",
       {tilted(0), tilted(1.0f), tilted(1.0f), tilted(0.01f)},
       {{1, 4}, {2, 3}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Embedding> embeddings;
    for (std::size_t i = 0; i < c.vectors.size(); ++i) {
      embeddings.push_back({static_cast<std::int64_t>(i + 1), c.vectors[i]});
    }
    EXPECT_EQ(cluster_embeddings_reference(embeddings), c.expected);
    EXPECT_EQ(cluster_embeddings(embeddings), c.expected);
  }
}

TEST(ClusterEmbeddingsTest, UnequalLengthsNeverCrashAndNeverJoin) {
  const std::vector<Embedding> embeddings{{1, {1, 0}}, {2, {1, 0, 0}}, {3, {}}, {4, {1, 0}}};
  EXPECT_EQ(cluster_embeddings(embeddings), (Ids{{1, 4}}));
}

// Random groups of near-duplicates around random bases: many joins, ties
// near the threshold, and enough clusters to use the block sweep, several
// batches and the worker threads.
std::vector<Embedding> near_duplicate_set(std::uint32_t seed, std::size_t bases, std::size_t count,
                                          float noise) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<std::size_t> pick(0, bases - 1);
  std::normal_distribution<float> jitter(0.0f, noise);
  std::vector<std::vector<float>> base;
  for (std::size_t b = 0; b < bases; ++b) base.push_back(seeded_vector(seed * 1000 + b));
  std::vector<Embedding> out;
  for (std::size_t i = 0; i < count; ++i) {
    std::vector<float> v = base[pick(rng)];
    for (float& x : v) x += jitter(rng);
    out.push_back({static_cast<std::int64_t>(i + 1), std::move(v)});
  }
  return out;
}

TEST(ClusterEmbeddingsTest, FastPassGivesExactlyTheClustersOfTheDefinition) {
  struct Case {
    std::uint32_t seed;
    std::size_t bases, count;
    float noise;
  };
  // noise 0.05 on components of size ~0.58 puts many distances near 0.01.
  const Case cases[] = {{1, 5, 40, 0.05f},
                        {2, 600, 1500, 0.05f},
                        {3, 50, 900, 0.06f},
                        {4, 900, 1000, 0.02f},
                        // Enough clusters for the threads, and images of one base often in the
                        // same batch: a part's nearest centroid changes before a later image.
                        {5, 500, 4000, 0.04f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.seed);
    const auto embeddings = near_duplicate_set(c.seed, c.bases, c.count, c.noise);
    const Ids expected = cluster_embeddings_reference(embeddings);
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(cluster_embeddings(embeddings), expected);
  }
}

TEST(ClusterProgressTest, ExtendingInPiecesGivesTheClustersOfOnePass) {
  const auto embeddings = near_duplicate_set(6, 400, 2500, 0.04f);
  const Ids expected = cluster_embeddings_reference(embeddings);
  ASSERT_FALSE(expected.empty());
  // Splits inside a batch of eight, at batch edges, one image at a time at
  // the end, and an empty piece.
  const std::vector<std::vector<std::size_t>> cuts = {
      {0}, {3}, {8, 8}, {1000, 1001, 1002, 2499}, {1, 2, 3, 4, 2495, 2496, 2497, 2498, 2499}};
  for (const auto& points : cuts) {
    SCOPED_TRACE(points.size());
    ClusterProgress progress(1152);
    std::size_t from = 0;
    for (std::size_t to : points) {
      progress.extend(std::span(embeddings).subspan(from, to - from));
      from = to;
    }
    progress.extend(std::span(embeddings).subspan(from));
    EXPECT_EQ(progress.image_count(), embeddings.size());
    EXPECT_EQ(progress.kept(), expected);
  }
}

// A state rebuilt from a pass's choices must be the pass's own, bit for bit:
// the images that follow then join exactly the clusters one pass gives.
TEST(ClusterProgressTest, RestoringAPassFromItsChoicesContinuesItExactly) {
  const auto embeddings = near_duplicate_set(6, 400, 2500, 0.04f);
  const Ids expected = cluster_embeddings_reference(embeddings);
  for (const std::size_t cut :
       {std::size_t{0}, std::size_t{1}, std::size_t{1000}, std::size_t{2500}}) {
    SCOPED_TRACE(cut);
    ClusterProgress first(1152);
    first.extend(std::span(embeddings).first(cut));
    const std::vector<std::uint32_t> choices(first.cluster_of().begin(), first.cluster_of().end());
    ClusterProgress resumed(1152);
    ASSERT_TRUE(resumed.restore(std::span(embeddings).first(cut), choices));
    resumed.extend(std::span(embeddings).subspan(cut));
    EXPECT_EQ(resumed.kept(), expected);
  }
  // Choices no pass makes: a cluster not yet opened, or a vector of another length.
  ClusterProgress refused(1152);
  const std::uint32_t skips_one[] = {0, 2};
  EXPECT_FALSE(refused.restore(std::span(embeddings).first(2), skips_one));
  std::vector<Embedding> short_vector = {{1, std::vector<float>(1151, 1.0f)}};
  const std::uint32_t opens[] = {0};
  EXPECT_FALSE(ClusterProgress(1152).restore(short_vector, opens));
}

class UpdateClustersTest : public EmbeddingsDbTest {
 protected:
  std::vector<std::string> duplicate_rows(std::int64_t folder) {
    return query_texts(
        db(), "SELECT cluster_id || ':' || image_id FROM duplicate_items WHERE folder_id = " +
                  std::to_string(folder) + " ORDER BY id");
  }
};

TEST_F(UpdateClustersTest, ReplacesTheFolderRowsWithTheKeptClusters) {
  const auto folder = add_folder();
  const auto other = add_folder("/other");
  const auto a = add_image(folder, "/library/a.jpg");
  const auto b = add_image(folder, "/library/b.jpg");
  const auto c = add_image(folder, "/library/c.jpg");
  const auto d = add_image(folder, "/library/d.jpg");
  add_image(folder, "/library/no-vector.jpg");
  const auto foreign = add_image(other, "/other/x.jpg");
  const auto base = seeded_vector(1);
  store_image_vector(a.id, base);
  store_image_vector(b.id, seeded_vector(2));
  store_image_vector(c.id, base);
  store_image_vector(d.id, seeded_vector(2));
  store_image_vector(foreign.id, base);
  exec("INSERT INTO duplicate_items (folder_id, cluster_id, image_id) VALUES (" +
       std::to_string(folder) + ", 7, " + std::to_string(a.id) + ")");

  LogCapture log;
  ASSERT_TRUE(update_image_clusters(folder).has_value());
  const auto id = [](const Image& i) { return std::to_string(i.id); };
  EXPECT_EQ(duplicate_rows(folder),
            (std::vector<std::string>{"0:" + id(a), "0:" + id(c), "1:" + id(b), "1:" + id(d)}));
  EXPECT_TRUE(duplicate_rows(other).empty());
  EXPECT_NE(
      log.text().find("Embedding clusters for folder " + std::to_string(folder) + " updated in "),
      std::string::npos);
  EXPECT_NE(log.text().find("Clusters for folder " + std::to_string(folder) + " updated in "),
            std::string::npos);
}

// A row waiting for its file keeps its place in the clusters: it may come
// back, and then it is a duplicate as before.
TEST_F(UpdateClustersTest, WaitingImagesKeepTheirClusterRows) {
  const auto folder = add_folder();
  const auto a = add_image(folder, "/library/a.jpg");
  const auto b = add_image(folder, "/library/b.jpg");
  store_image_vector(a.id, seeded_vector(1));
  store_image_vector(b.id, seeded_vector(1));
  exec("UPDATE images SET vanished_at = 1 WHERE id = " + std::to_string(b.id));
  LogCapture log;
  ASSERT_TRUE(update_image_clusters(folder).has_value());
  EXPECT_EQ(duplicate_rows(folder),
            (std::vector<std::string>{"0:" + std::to_string(a.id), "0:" + std::to_string(b.id)}));
}

TEST_F(UpdateClustersTest, FolderWithoutVectorsLosesItsOldRows) {
  const auto folder = add_folder();
  const auto a = add_image(folder, "/library/a.jpg");
  exec("INSERT INTO duplicate_items (folder_id, cluster_id, image_id) VALUES (" +
       std::to_string(folder) + ", 0, " + std::to_string(a.id) + ")");
  LogCapture log;
  ASSERT_TRUE(update_image_clusters(folder).has_value());
  EXPECT_TRUE(duplicate_rows(folder).empty());
}

// The remembered pass of a folder must never change a result: after every
// kind of change between runs the rows are those of the literal pass over
// the folder's vectors in read order.
class ResumedClustersTest : public UpdateClustersTest {
 protected:
  void SetUp() override {
    UpdateClustersTest::SetUp();
    forget_remembered_passes();
    folder_ = add_folder();
  }
  void TearDown() override {
    forget_remembered_passes();
    UpdateClustersTest::TearDown();
  }

  // Removes images the way a vanished file does: its duplicate rows first.
  void remove_image(const std::string& which) {
    exec("DELETE FROM duplicate_items WHERE image_id = (" + which + ")");
    exec("DELETE FROM images WHERE id = (" + which + ")");
  }

  // Images with vectors near a few bases, so that later images join earlier
  // clusters.
  void add_images(std::size_t count) {
    const auto vectors = near_duplicate_set(static_cast<std::uint32_t>(next_ + 7), 6, count, 0.04f);
    for (const Embedding& e : vectors) {
      const auto image = add_image(folder_, "/library/" + std::to_string(next_++) + ".jpg");
      store_image_vector(image.id, e.vector);
    }
  }

  std::vector<std::string> literal_rows() {
    auto read = Statement::prepare(
        db(),
        "SELECT id, vector FROM image_embeddings WHERE id IN (SELECT id FROM images WHERE "
        "folder_id = ?)");
    EXPECT_TRUE(read.has_value());
    EXPECT_TRUE(read->bind_int64(1, folder_).has_value());
    std::vector<Embedding> embeddings;
    while (*read->step()) {
      embeddings.push_back({read->column_int64(0), blob_to_vector(read->column_blob(1))});
    }
    std::vector<std::string> rows;
    const Ids clusters = cluster_embeddings_reference(embeddings);
    for (std::size_t c = 0; c < clusters.size(); ++c) {
      for (std::int64_t id : clusters[c])
        rows.push_back(std::to_string(c) + ":" + std::to_string(id));
    }
    return rows;
  }

  // The folder's images replaced by `count` new ones, then a pass over them.
  void first_pass_over_new_images(std::size_t count) {
    exec("DELETE FROM duplicate_items");
    exec("DELETE FROM images");
    exec("DELETE FROM image_embeddings");
    add_images(count);
    run_and_check();
  }

  // Runs the pass and checks its rows; answers its log.
  std::string run_and_check() {
    LogCapture log;
    EXPECT_TRUE(update_image_clusters(folder_).has_value());
    const auto expected = literal_rows();
    EXPECT_FALSE(expected.empty());
    EXPECT_EQ(duplicate_rows(folder_), expected);
    return log.text();
  }

  std::int64_t folder_ = 0;
  std::size_t next_ = 0;
};

TEST_F(ResumedClustersTest, AppendedImagesResumeTheLastPass) {
  add_images(60);
  EXPECT_NE(run_and_check().find(": 60 of 60 images clustered"), std::string::npos);
  add_images(9);
  EXPECT_NE(run_and_check().find(": 9 of 69 images clustered"), std::string::npos);
}

// An image deleted while the pass runs (its vector read, its rows not yet
// written) neither fails the pass nor stays in a cluster: the rows are those
// of the literal pass over the images that remain.
TEST_F(ResumedClustersTest, ImageDeletedDuringThePassLeavesExactClusters) {
  add_images(40);
  run_and_check();
  const std::string victim = std::to_string(scalar("SELECT MIN(image_id) FROM duplicate_items"));
  // Deleted after the vectors are read and before the rows are written, as a
  // file removed meanwhile takes its row.
  set_clusters_read_hook([&] {
    set_clusters_read_hook({});
    exec("DELETE FROM duplicate_items WHERE image_id = " + victim);
    exec("DELETE FROM image_embeddings WHERE id = " + victim);
    exec("DELETE FROM images WHERE id = " + victim);
  });
  const std::string log = run_and_check();
  EXPECT_EQ(scalar("SELECT count(*) FROM images WHERE id = " + victim), 0);
  EXPECT_EQ(log.find("[ERROR]"), std::string::npos) << log;
  EXPECT_NE(log.find("1 clustered image(s) of folder " + std::to_string(folder_) +
                     " were deleted during the pass; clustering it again"),
            std::string::npos)
      << log;
}

// Rows that already begin the folder's clusters stay as they are (a library's
// rows are not all written again for one photo); what follows the first
// difference is written again, in order.
TEST_F(ResumedClustersTest, RowsThatStillHoldAreKept) {
  add_images(60);
  run_and_check();
  const std::string ids_sql = "SELECT id FROM duplicate_items ORDER BY id";
  const auto ids_before = query_ints(db(), ids_sql);
  const auto lone = add_image(folder_, "/library/lone.jpg");
  store_image_vector(lone.id, unit_vector(1000));
  run_and_check();
  EXPECT_EQ(query_ints(db(), ids_sql), ids_before);

  const std::int64_t last = scalar("SELECT MAX(cluster_id) FROM duplicate_items");
  const auto copy = add_image(folder_, "/library/copy.jpg");
  exec("INSERT INTO image_embeddings (id, vector) SELECT " + std::to_string(copy.id) +
       ", vector FROM image_embeddings WHERE id = (SELECT image_id FROM duplicate_items WHERE "
       "cluster_id = " +
       std::to_string(last) + " ORDER BY id LIMIT 1)");
  run_and_check();
  const std::int64_t joined =
      scalar("SELECT cluster_id FROM duplicate_items WHERE image_id = " + std::to_string(copy.id));
  const std::string before_it = "SELECT id FROM duplicate_items WHERE cluster_id < " +
                                std::to_string(joined) + " ORDER BY id";
  EXPECT_GT(joined, 0);
  EXPECT_EQ(query_ints(db(), before_it),
            std::vector(ids_before.begin(),
                        ids_before.begin() +
                            static_cast<std::ptrdiff_t>(query_ints(db(), before_it).size())));
}

TEST_F(ResumedClustersTest, UnchangedInputsStillRestoreTheRows) {
  add_images(40);
  run_and_check();
  // The review commands edit the rows between passes.
  exec("DELETE FROM duplicate_items WHERE id IN (SELECT MIN(id) FROM duplicate_items)");
  exec("INSERT INTO duplicate_items (folder_id, cluster_id, image_id) VALUES (" +
       std::to_string(folder_) + ", 99, 1)");
  EXPECT_NE(run_and_check().find(": 0 of 40 images clustered"), std::string::npos);
}

TEST_F(ResumedClustersTest, AnyOtherChangeStartsOver) {
  struct Case {
    const char* name;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"vector replaced",
       [this] {
         const std::int64_t id = count("SELECT MIN(id) + 4 FROM images");
         exec("DELETE FROM image_embeddings WHERE id = " + std::to_string(id));
         store_image_vector(id, seeded_vector(99));
       }},
      {"image removed", [this] { remove_image("SELECT MIN(id) + 11 FROM images"); }},
      {"last image removed", [this] { remove_image("SELECT MAX(id) FROM images"); }},
      {"removed and appended",
       [this] {
         remove_image("SELECT MIN(id) + 2 FROM images");
         add_images(4);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    first_pass_over_new_images(50);
    c.change();
    const std::string log = run_and_check();
    const auto all = std::to_string(
        count("SELECT COUNT(*) FROM image_embeddings WHERE id IN (SELECT id FROM images)"));
    EXPECT_NE(log.find(": " + all + " of " + all + " images clustered"), std::string::npos) << log;
  }
}

// A start of the program loses the pass kept in memory: the next pass
// resumes from the state saved on disk when the folder's rows still begin
// with the rows it went through, and otherwise starts over; the rows are
// always those of the literal pass.
TEST_F(ResumedClustersTest, AfterARestartTheSavedStateResumesOrIsIgnored) {
  const auto restart = [] { forget_remembered_passes(Forgetting::memory_only); };
  const auto replace_vector = [this](const std::string& which) {
    const std::int64_t id = count(which);
    exec("DELETE FROM image_embeddings WHERE id = " + std::to_string(id));
    store_image_vector(id, seeded_vector(99));
  };
  struct Case {
    const char* name;
    std::function<void()> while_closed;
    const char* clustered;  // "n of m" as the pass logs it
    const char* ignored;    // why the saved state is not used, or nothing
  };
  const Case cases[] = {
      {"images appended", [this] { add_images(9); }, "9 of 59", nullptr},
      {"nothing changed", [] {}, "0 of 50", nullptr},
      {"a vector replaced", [&] { replace_vector("SELECT MIN(id) + 4 FROM images"); }, "50 of 50",
       "the folder's vectors changed"},
      {"an image removed", [this] { remove_image("SELECT MIN(id) + 11 FROM images"); }, "49 of 49",
       "the folder's vectors changed"},
      {"the last image removed", [this] { remove_image("SELECT MAX(id) FROM images"); }, "49 of 49",
       "the folder's vectors changed"},
      // What a database replaced under the data directory looks like: the
      // same ids with other vectors.
      {"every vector another",
       [this] {
         const auto others = near_duplicate_set(1234, 6, 50, 0.04f);
         for (std::size_t i = 0; i < others.size(); ++i) {
           const std::int64_t id =
               count("SELECT id FROM images ORDER BY id LIMIT 1 OFFSET " + std::to_string(i));
           exec("DELETE FROM image_embeddings WHERE id = " + std::to_string(id));
           store_image_vector(id, others[i].vector);
         }
       },
       "50 of 50", "the folder's vectors changed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    first_pass_over_new_images(50);
    restart();
    c.while_closed();
    const std::string log = run_and_check();
    EXPECT_NE(log.find(": " + std::string(c.clustered) + " images clustered"), std::string::npos)
        << log;
    if (c.ignored != nullptr) {
      EXPECT_NE(log.find("not used (" + std::string(c.ignored) + ")"), std::string::npos) << log;
    } else {
      EXPECT_EQ(log.find("not used"), std::string::npos) << log;
    }
  }
}

TEST_F(ResumedClustersTest, ADamagedOrForeignStateCostsOneFullPass) {
  std::vector<test::StateDamageCase> cases(std::begin(test::kStateDamageCases),
                                           std::end(test::kStateDamageCases));
  // Another folder's state under this folder's name.
  cases.push_back(
      {"another folder's state", test::StateDamage::removed, "of another pass or folder"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    forget_remembered_passes();
    first_pass_over_new_images(50);
    forget_remembered_passes(Forgetting::memory_only);
    const std::filesystem::path file = pass_state_path("clusters", folder_);
    if (std::string(c.reason) == "of another pass or folder") {
      const auto contents = load_pass_state("clusters", folder_);
      ASSERT_TRUE(contents.has_value());
      ASSERT_TRUE(save_pass_state("clusters", folder_ + 1, *contents));
      std::filesystem::rename(pass_state_path("clusters", folder_ + 1), file);
    } else {
      test::damage_state_file(file, c.damage);
    }
    add_images(5);
    const std::string log = run_and_check();
    EXPECT_NE(log.find(": 55 of 55 images clustered"), std::string::npos) << log;
    EXPECT_NE(log.find("not used (" + std::string(c.reason) + ")"), std::string::npos) << log;
  }
}

class DuplicatesCommandsTest : public EmbeddingsDbTest {
 protected:
  void add_item(std::int64_t folder, std::int64_t cluster, std::int64_t image) {
    exec("INSERT INTO duplicate_items (folder_id, cluster_id, image_id) VALUES (" +
         std::to_string(folder) + ", " + std::to_string(cluster) + ", " + std::to_string(image) +
         ")");
  }
  // Images a and b in cluster 0, c alone in cluster 1.
  std::array<Image, 3> two_clusters(std::int64_t folder) {
    const std::array<Image, 3> images{add_image(folder, "/library/a.jpg"),
                                      add_image(folder, "/library/b.jpg"),
                                      add_image(folder, "/library/c.jpg")};
    add_item(folder, 0, images[0].id);
    add_item(folder, 0, images[1].id);
    add_item(folder, 1, images[2].id);
    return images;
  }
};

TEST_F(DuplicatesCommandsTest, AnswersClustersOfTwoOrMoreAsImages) {
  const auto folder = add_folder();
  const auto [a, b, lonely] = two_clusters(folder);

  auto clusters = get_potential_duplicates(folder);
  ASSERT_TRUE(clusters.has_value());
  ASSERT_EQ(clusters->size(), 1u);
  const auto& images = clusters->front();
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0].id, a.id);
  EXPECT_EQ(images[1].id, b.id);
  EXPECT_EQ(images[0].path, "/library/a.jpg");
  EXPECT_EQ(images[0].created_at, 100);
  EXPECT_EQ(images[0].modified_at, 200);
  EXPECT_FALSE(images[0].is_indexed);
  EXPECT_FALSE(images[0].distance.has_value());
  // The path is given even though no thumbnail file exists.
  EXPECT_EQ(images[0].thumbnail_path, get_image_thumbnail_path(a));

  auto none = get_potential_duplicates(add_folder("/empty"));
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

TEST_F(DuplicatesCommandsTest, AnswersAtMostHundredClusters) {
  const auto folder = add_folder();
  exec("BEGIN");
  for (int cluster = 0; cluster < 150; ++cluster) {
    for (int member = 0; member < 2; ++member) {
      add_item(folder, cluster, add_image(folder, "/library/x.jpg").id);
    }
  }
  exec("COMMIT");
  auto clusters = get_potential_duplicates(folder);
  ASSERT_TRUE(clusters.has_value());
  EXPECT_EQ(clusters->size(), 100u);
}

TEST_F(DuplicatesCommandsTest, ImagesGoneFromTheirClustersAreLeftOut) {
  const auto folder = add_folder();
  const auto [a, b, c] = two_clusters(folder);
  // Rows left behind by images that are gone: one beside two that remain,
  // one that leaves its cluster a single image.
  exec("PRAGMA foreign_keys = OFF");
  add_item(folder, 0, 424242);
  add_item(folder, 1, 434343);
  LogCapture log;
  auto clusters = get_potential_duplicates(folder);
  ASSERT_TRUE(clusters.has_value());
  ASSERT_EQ(clusters->size(), 1u);
  ASSERT_EQ(clusters->front().size(), 2u);
  EXPECT_EQ(clusters->front()[0].id, a.id);
  EXPECT_EQ(clusters->front()[1].id, b.id);
  EXPECT_EQ(log.text().find("[ERROR]"), std::string::npos) << log.text();
}

// An image waiting for its file is out of its cluster's list; a cluster left
// with one image shown is not answered, nor does it take one of the hundred
// places a visible cluster could have.
TEST_F(DuplicatesCommandsTest, WaitingImagesLeaveTheirClusters) {
  const auto folder = add_folder();
  exec("BEGIN");
  for (int cluster = 0; cluster < 150; ++cluster) {
    for (int member = 0; member < 3; ++member) {
      const auto image = add_image(folder, "/library/x.jpg").id;
      add_item(folder, cluster, image);
      // One waits in every cluster; a second one in the first sixty.
      if (member == 0 || (member == 1 && cluster < 60)) {
        exec("UPDATE images SET vanished_at = 1 WHERE id = " + std::to_string(image));
      }
    }
  }
  exec("COMMIT");
  auto clusters = get_potential_duplicates(folder);
  ASSERT_TRUE(clusters.has_value());
  EXPECT_EQ(clusters->size(), 90u);
  for (const auto& images : *clusters) {
    ASSERT_EQ(images.size(), 2u);
    for (const Image& image : images) {
      EXPECT_EQ(
          scalar("SELECT vanished_at IS NULL FROM images WHERE id = " + std::to_string(image.id)),
          1);
    }
  }
}

TEST_F(DuplicatesCommandsTest, ImagesDeletedWhileClustersAreReadNeverFailTheCall) {
  const auto folder = add_folder();
  std::vector<std::string> paths;
  exec("BEGIN");
  for (int cluster = 0; cluster < 150; ++cluster) {
    for (int member = 0; member < 2; ++member) {
      paths.push_back("/library/" + std::to_string(cluster) + "-" + std::to_string(member) +
                      ".jpg");
      add_item(folder, cluster, add_image(folder, paths.back()).id);
    }
  }
  exec("COMMIT");
  LogCapture log;
  std::atomic<bool> done = false;
  std::jthread remover([&] {
    for (const std::string& path : paths) EXPECT_TRUE(process_deleted_image_file(path, folder));
    done = true;
  });
  int calls = 0;
  while (!done) {
    auto clusters = get_potential_duplicates(folder);
    ASSERT_TRUE(clusters.has_value()) << "call " << calls;
    // Each image goes with its cluster rows: a consistent read never sees
    // a cluster without its images.
    for (const auto& cluster : *clusters) EXPECT_EQ(cluster.size(), 2u);
    ++calls;
  }
  EXPECT_GT(calls, 0);
  EXPECT_EQ(log.text().find("[ERROR]"), std::string::npos) << log.text();
}

TEST_F(DuplicatesCommandsTest, NonDuplicatesLeaveTheirClustersUntilTheNextRun) {
  const auto folder = add_folder();
  const auto a = add_image(folder, "/library/a.jpg");
  const auto b = add_image(folder, "/library/b.jpg");
  store_image_vector(a.id, seeded_vector(1));
  store_image_vector(b.id, seeded_vector(1));
  LogCapture log;
  ASSERT_TRUE(update_image_clusters(folder).has_value());
  ASSERT_EQ(get_potential_duplicates(folder)->size(), 1u);

  ASSERT_TRUE(set_non_duplicates({a.id, 999}).has_value());
  EXPECT_TRUE(get_potential_duplicates(folder)->empty());
  EXPECT_EQ(count("SELECT count(*) FROM duplicate_items WHERE image_id = " + std::to_string(a.id)),
            0);

  // Clusters are recomputed from the vectors: the pair comes back.
  ASSERT_TRUE(update_image_clusters(folder).has_value());
  EXPECT_EQ(get_potential_duplicates(folder)->size(), 1u);
}

TEST_F(DuplicatesCommandsTest, EmptyListIsRefused) {
  LogCapture log;
  auto done = set_non_duplicates({});
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error(), (Error{"set_non_duplicates", "No images were selected",
                                 "Please select at least one image to mark as non-duplicate"}));
}

}  // namespace
}  // namespace quillory::testing
