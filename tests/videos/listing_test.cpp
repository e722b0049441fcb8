#include <fstream>

#include "embeddings/search_embedding.h"
#include "video_db_fixture.h"
#include "videos/commands.h"
#include "videos/listing.h"

namespace quillory {
namespace {

namespace fs = std::filesystem;

class VideoListing : public test::VideoDbTest {
 protected:
  // A row with the given modification time; returns its id.
  std::int64_t add_video(const std::string& name, std::int64_t modified, std::int64_t folder = 0) {
    return insert(
        "INSERT INTO videos (path, folder_id, hash, video_created_at, video_modified_at, duration) "
        "VALUES (?, ?, 'h', 1, ?, 9)",
        {(library_ / name).string(), id_text(folder ? folder : folder_id_), id_text(modified)});
  }
  void label(std::int64_t face, std::int64_t video, bool removed = false) {
    insert(
        "INSERT INTO face_videos (face_id, embedding_id, video_id, is_removed) VALUES (?, 0, ?, ?)",
        {id_text(face), id_text(video), id_text(removed)});
  }
  static std::vector<std::int64_t> ids(const Result<std::vector<Video>>& videos) {
    std::vector<std::int64_t> out;
    if (videos)
      for (const auto& v : *videos) out.push_back(v.id);
    return out;
  }
  ListVideosArgs args(std::int64_t limit = 100, std::int64_t offset = 0) {
    ListVideosArgs a;
    a.folder_id = folder_id_;
    a.limit = limit;
    a.offset = offset;
    return a;
  }
  SearchVectorCache shared_;
};

TEST_F(VideoListing, PlainListingOrderFiltersAndPages) {
  const auto old_one = add_video("old.mp4", 100);
  const auto mid = add_video("mid.mp4", 200);
  const auto recent = add_video("new.mp4", 300);
  const std::int64_t other_folder = insert("INSERT INTO folders (path) VALUES ('/elsewhere')");
  add_video("other.mp4", 400, other_folder);

  EXPECT_EQ(ids(list_videos(args(), search_vectors_from(shared_))),
            (std::vector<std::int64_t>{recent, mid, old_one}));
  EXPECT_EQ(ids(list_videos(args(1, 1), search_vectors_from(shared_))),
            std::vector<std::int64_t>{mid});
  EXPECT_EQ(ids(list_videos(args(-1, -5), search_vectors_from(shared_))),
            (std::vector<std::int64_t>{recent, mid, old_one}));

  auto a = args();
  a.filters.start_timestamp = 200;
  a.filters.end_timestamp = 200;
  EXPECT_EQ(ids(list_videos(a, search_vectors_from(shared_))), std::vector<std::int64_t>{mid});
  a.filters.end_timestamp.reset();
  EXPECT_EQ(ids(list_videos(a, search_vectors_from(shared_))),
            (std::vector<std::int64_t>{recent, mid}));

  auto unknown = args();
  unknown.folder_id = 9999;
  auto none = list_videos(unknown, search_vectors_from(shared_));
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

TEST_F(VideoListing, PeopleFilterNeedsEveryPerson) {
  const auto a = add_video("a.mp4", 1), b = add_video("b.mp4", 2), c = add_video("c.mp4", 3);
  const auto ann =
      insert("INSERT INTO faces (name, folder_id) VALUES ('ann', ?)", {id_text(folder_id_)});
  const auto bob =
      insert("INSERT INTO faces (name, folder_id) VALUES ('bob', ?)", {id_text(folder_id_)});
  label(ann, a);
  label(bob, a);
  label(ann, b);
  label(bob, b, /*removed=*/true);
  label(ann, c);

  auto both = args();
  both.filters.people_ids = std::vector<std::int64_t>{ann, bob};
  EXPECT_EQ(ids(list_videos(both, search_vectors_from(shared_))), std::vector<std::int64_t>{a});
  auto just_ann = args();
  just_ann.filters.people_ids = std::vector<std::int64_t>{ann};
  EXPECT_EQ(ids(list_videos(just_ann, search_vectors_from(shared_))),
            (std::vector<std::int64_t>{c, b, a}));
  auto empty = args();
  empty.filters.people_ids = std::vector<std::int64_t>{};
  EXPECT_EQ(ids(list_videos(empty, search_vectors_from(shared_))).size(), 3u);
}

TEST_F(VideoListing, ThumbnailPathOnlyWhenTheFileExists) {
  const auto with = add_video("with.mp4", 2);
  add_video("without.mp4", 1);
  const fs::path thumb = thumbnails() / ("video_" + std::to_string(with) + ".jpg");
  std::ofstream(thumb) << "jpeg";
  auto listed = list_videos(args(), search_vectors_from(shared_));
  ASSERT_TRUE(listed.has_value());
  ASSERT_EQ(listed->size(), 2u);
  EXPECT_EQ((*listed)[0].thumbnail_path, thumb.string());
  EXPECT_FALSE((*listed)[1].thumbnail_path.has_value());
  EXPECT_TRUE((*listed)[0].path.ends_with("with.mp4"));
  EXPECT_EQ((*listed)[0].duration, 9);
}

TEST_F(VideoListing, SimilarVideosByDistanceWithoutTheChosenOne) {
  const auto chosen = add_video("chosen.mp4", 1), near = add_video("near.mp4", 2),
             far = add_video("far.mp4", 3), unindexed = add_video("plain.mp4", 4);
  add_vector(chosen, 1.0f);
  add_vector(near, 1.5f);
  add_vector(far, 9.0f);
  auto a = args();
  a.video_id = chosen;
  auto similar = list_videos(a, search_vectors_from(shared_));
  ASSERT_TRUE(similar.has_value());
  EXPECT_EQ(ids(similar), (std::vector<std::int64_t>{near, far}));
  EXPECT_TRUE((*similar)[0].is_indexed);

  a.offset = 200;
  EXPECT_TRUE(ids(list_videos(a, search_vectors_from(shared_))).empty());

  a.offset = 0;
  a.video_id = unindexed;
  test::LogCapture log;
  auto refused = list_videos(a, search_vectors_from(shared_));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display_message, "Some videos could not be loaded correctly");
}

// A cached text vector answers without any embedding; a search text wins
// over a video id.
TEST_F(VideoListing, TextSearchUsesTheSharedCache) {
  const auto a = add_video("a.mp4", 1), b = add_video("b.mp4", 2);
  add_vector(a, 5.0f);
  add_vector(b, 2.0f);
  std::vector<float> query(1152, 0.0f);
  query[0] = 1.0f;
  shared_.insert("api:  beach ", query);
  auto search = args();
  search.search_term = "  beach ";
  search.video_id = a;
  EXPECT_EQ(ids(list_videos(search, search_vectors_from(shared_))),
            (std::vector<std::int64_t>{b, a}));
  search.filters.start_timestamp = 2;
  EXPECT_EQ(ids(list_videos(search, search_vectors_from(shared_))), std::vector<std::int64_t>{b});

  // A miss embeds once; the vector is cached for the next search.
  int embedded = 0;
  set_search_vector_source([&](const std::string& text, bool use_local) {
    ++embedded;
    EXPECT_EQ(text, "sea");
    EXPECT_FALSE(use_local);
    return Result<std::vector<float>>(query);
  });
  search.search_term = "sea";
  search.filters.start_timestamp.reset();
  EXPECT_EQ(ids(list_videos(search, search_vectors_from(shared_))),
            (std::vector<std::int64_t>{b, a}));
  EXPECT_EQ(ids(list_videos(search, search_vectors_from(shared_))),
            (std::vector<std::int64_t>{b, a}));
  EXPECT_EQ(embedded, 1);
  EXPECT_TRUE(shared_.contains("api:sea"));
  set_search_vector_source({});

  // A cached vector of the wrong length is refused by the vector table.
  shared_.insert("api:short", std::vector<float>(3, 1.0f));
  search.search_term = "short";
  test::LogCapture log;
  auto refused = list_videos(search, search_vectors_from(shared_));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().method_name, "list_videos");
}

TEST_F(VideoListing, DeleteVideoRemovesRowsThenTheFile) {
  const fs::path file = library_ / "gone.mp4";
  std::ofstream(file) << "x";
  const auto id = add_video("gone.mp4", 1);
  insert("UPDATE folders SET videos_count = 1");
  const fs::path thumb = thumbnails() / ("video_" + std::to_string(id) + ".jpg");
  std::ofstream(thumb) << "jpeg";

  ASSERT_TRUE(delete_video(id).has_value());
  EXPECT_FALSE(fs::exists(file));
  EXPECT_TRUE(fs::exists(thumb)) << "the thumbnail stays";
  EXPECT_EQ(scalar("SELECT count(*) FROM videos"), 0);
  EXPECT_EQ(scalar("SELECT videos_count FROM folders WHERE id = " + std::to_string(folder_id_)), 0);

  test::LogCapture log;
  auto again = delete_video(id);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().display_message, "The video you're trying to delete could not be found");
}

TEST_F(VideoListing, DeleteVideoWhoseFileIsAlreadyGone) {
  const auto id = add_video("never-there.mp4", 1);
  test::LogCapture log;
  auto result = delete_video(id);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display_message, "Could not delete the video file from disk");
  EXPECT_EQ(scalar("SELECT count(*) FROM videos"), 0) << "the rows are removed first";
}

}  // namespace
}  // namespace quillory
