/*
 * Checks listing, similarity search, text search and deletion of videos against a database and
 * files in temporary folders. Tests write rows straight into the tables, add frame vectors where a
 * search needs them, then call the listing functions and compare ids in order. Text searches draw
 * their vectors from shared_, the running test's cache, which list_videos gets through
 * search_vectors_from. A second fixture compares is_indexed with a direct query on the frame
 * vectors after each step that adds or removes them. The deletion tests look at rows and disk
 * together, because delete_video changes both.
 */
#include <fstream>

#include "embeddings/detail/vector_store.h"
#include "embeddings/search_embedding.h"
#include "video_db_fixture.h"
#include "videos/commands.h"
#include "videos/indexing.h"
#include "videos/listing.h"

namespace quillory {
namespace {

namespace fs = std::filesystem;

// Helpers pass ids and times through id_text, whose "#" prefix makes insert bind an integer
// instead of text. Tests choose modification times so that the expected order is fixed.
class VideoListing : public test::VideoDbTest {
 protected:
  // A row with the given modification time; returns its id.
  std::int64_t add_video(const std::string& name, std::int64_t modified, std::int64_t folder = 0) {
    // Folder 0 stands for folder_id_. No file is created: the path only names one inside library_,
    // so a test that needs the file writes it itself. Duration is the constant 9 that the
    // thumbnail test reads back.
    return insert(
        "INSERT INTO videos (path, folder_id, hash, video_created_at, video_modified_at, duration) "
        "VALUES (?, ?, 'h', 1, ?, 9)",
        {(library_ / name).string(), id_text(folder ? folder : folder_id_), id_text(modified)});
  }
  // A removed label is still a row, with is_removed bound as "#1"; the people filter has to read
  // that column and not just find the row.
  void label(std::int64_t face, std::int64_t video, bool removed = false) {
    insert(
        "INSERT INTO face_videos (face_id, embedding_id, video_id, is_removed) VALUES (?, 0, ?, ?)",
        {id_text(face), id_text(video), id_text(removed)});
  }
  // A failed listing becomes an empty list here, so comparing with a nonempty list also fails on
  // an error.
  static std::vector<std::int64_t> ids(const Result<std::vector<Video>>& videos) {
    std::vector<std::int64_t> out;
    if (videos)
      for (const auto& v : *videos) out.push_back(v.id);
    return out;
  }
  // The default limit of 100 is above the number of rows a test adds, so paging plays no part
  // unless a test asks for it.
  ListVideosArgs args(std::int64_t limit = 100, std::int64_t offset = 0) {
    ListVideosArgs a;
    a.folder_id = folder_id_;
    a.limit = limit;
    a.offset = offset;
    return a;
  }
  // GoogleTest builds a new fixture object for each test, so vectors cached in one test cannot
  // answer a search in another.
  SearchVectorCache shared_;
};

TEST_F(VideoListing, PlainListingOrderFiltersAndPages) {
  const auto old_one = add_video("old.mp4", 100);
  const auto mid = add_video("mid.mp4", 200);
  const auto recent = add_video("new.mp4", 300);
  const std::int64_t other_folder = insert("INSERT INTO folders (path) VALUES ('/elsewhere')");
  add_video("other.mp4", 400, other_folder);

  // Newest modification first. The video in the other folder has the latest time, 400, and would
  // lead the list if the folder were ignored.
  EXPECT_EQ(ids(list_videos(args(), search_vectors_from(shared_))),
            (std::vector<std::int64_t>{recent, mid, old_one}));
  // Limit 1 with offset 1 skips the video at 300 and stops after the one at 200.
  EXPECT_EQ(ids(list_videos(args(1, 1), search_vectors_from(shared_))),
            std::vector<std::int64_t>{mid});
  // A negative limit means no limit and a negative offset counts as 0, which is also how SQLite
  // reads them.
  EXPECT_EQ(ids(list_videos(args(-1, -5), search_vectors_from(shared_))),
            (std::vector<std::int64_t>{recent, mid, old_one}));

  auto a = args();
  // Both ends are inclusive: with 200 to 200, the video modified at exactly 200 stays while 100
  // and 300 drop out.
  a.filters.start_timestamp = 200;
  a.filters.end_timestamp = 200;
  EXPECT_EQ(ids(list_videos(a, search_vectors_from(shared_))), std::vector<std::int64_t>{mid});
  // Without an upper end the range runs from 200 onwards, so 300 comes back.
  a.filters.end_timestamp.reset();
  EXPECT_EQ(ids(list_videos(a, search_vectors_from(shared_))),
            (std::vector<std::int64_t>{recent, mid}));

  auto unknown = args();
  // A folder id without a row is no error: the listing succeeds and is empty.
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
  // Bob's label on b is marked removed, so b counts as showing only ann and just a has both
  // people.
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
  // An empty list of people means no filter, not a filter that nothing can pass.
  empty.filters.people_ids = std::vector<std::int64_t>{};
  EXPECT_EQ(ids(list_videos(empty, search_vectors_from(shared_))).size(), 3u);
}

TEST_F(VideoListing, ThumbnailPathOnlyWhenTheFileExists) {
  // The later time, 2, puts this video at index 0 and the one without a thumbnail at index 1.
  const auto with = add_video("with.mp4", 2);
  add_video("without.mp4", 1);
  // The file name is built from the row id, so the row must be inserted first. The content is not
  // a picture; its presence is enough for the path to be filled in.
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
  // From 1.0, the values 1.5 and 9.0 lie 0.5 and 8 away, so near comes before far. Ordering by
  // date would put far, modified at 3, first. The chosen video, at distance 0, must not appear.
  add_vector(chosen, 1.0f);
  add_vector(near, 1.5f);
  add_vector(far, 9.0f);
  auto a = args();
  a.video_id = chosen;
  auto similar = list_videos(a, search_vectors_from(shared_));
  ASSERT_TRUE(similar.has_value());
  EXPECT_EQ(ids(similar), (std::vector<std::int64_t>{near, far}));
  EXPECT_TRUE((*similar)[0].is_indexed);

  // An offset beyond the matches gives an empty page.
  a.offset = 200;
  EXPECT_TRUE(ids(list_videos(a, search_vectors_from(shared_))).empty());

  a.offset = 0;
  // This video has no vector, so there is nothing to measure distances from: the search fails
  // instead of answering with an empty list.
  a.video_id = unindexed;
  test::LogCapture log;
  auto refused = list_videos(a, search_vectors_from(shared_));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().display_message, "Some videos could not be loaded correctly");
}

// A video whose file went waits out of sight of the plain listing and of a
// similar search, also as the one searched around.
TEST_F(VideoListing, WaitingVideosLeaveListingsAndSearches) {
  const auto chosen = add_video("chosen.mp4", 1), near = add_video("near.mp4", 2),
             far = add_video("far.mp4", 3);
  add_vector(chosen, 1.0f);
  add_vector(near, 1.5f);
  add_vector(far, 9.0f);
  // insert runs any single statement, here an update. The row and its vector stay in place, so
  // only vanished_at can keep near, otherwise the closest match, out of the results.
  insert("UPDATE videos SET vanished_at = 5 WHERE id = ?", {id_text(near)});
  EXPECT_EQ(ids(list_videos(args(), search_vectors_from(shared_))),
            (std::vector<std::int64_t>{far, chosen}));
  auto a = args();
  a.video_id = chosen;
  EXPECT_EQ(ids(list_videos(a, search_vectors_from(shared_))), std::vector<std::int64_t>{far});
  // near still has a vector, yet a search around it is refused with the same message as for a
  // video that has none.
  a.video_id = near;
  test::LogCapture log;
  auto around_waiting = list_videos(a, search_vectors_from(shared_));
  ASSERT_FALSE(around_waiting.has_value());
  EXPECT_EQ(around_waiting.error().display_message, "Some videos could not be loaded correctly");
}

// A cached text vector answers without any embedding; a search text wins
// over a video id.
TEST_F(VideoListing, TextSearchUsesTheSharedCache) {
  const auto a = add_video("a.mp4", 1), b = add_video("b.mp4", 2);
  add_vector(a, 5.0f);
  add_vector(b, 2.0f);
  std::vector<float> query(1152, 0.0f);
  query[0] = 1.0f;
  // The key is "api:" followed by the search text with its spaces untouched. Trimming the term
  // before the lookup would miss this entry and ask for an embedding.
  shared_.insert("api:  beach ", query);
  auto search = args();
  search.search_term = "  beach ";
  // A search around a would leave a itself out, so finding a in the result shows that the text
  // decided. Its value 5.0 is 4 away from the query's 1.0 and b's 2.0 is 1 away, hence b first.
  search.video_id = a;
  EXPECT_EQ(ids(list_videos(search, search_vectors_from(shared_))),
            (std::vector<std::int64_t>{b, a}));
  // Filters apply to searches too: a was modified at 1 and drops out.
  search.filters.start_timestamp = 2;
  EXPECT_EQ(ids(list_videos(search, search_vectors_from(shared_))), std::vector<std::int64_t>{b});

  // A miss embeds once; the vector is cached for the next search.
  int embedded = 0;
  // The source counts its calls, so the two identical searches below show that the second one is
  // answered from the cache.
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
  // The lambda refers to locals of this test by reference, so it has to be replaced before they go
  // out of scope.
  set_search_vector_source({});

  // A cached vector of the wrong length is refused by the vector table.
  shared_.insert("api:short", std::vector<float>(3, 1.0f));
  // The cached vector has 3 values where the query vector above has 1152. The lookup succeeds, so
  // the failure arises in the search itself and carries the name list_videos.
  search.search_term = "short";
  test::LogCapture log;
  auto refused = list_videos(search, search_vectors_from(shared_));
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().method_name, "list_videos");
}

// The listing as it read before indexed_videos existed: is_indexed straight
// from the frame vectors. Every page must answer exactly this.
struct PageRow {
  std::int64_t id;
  bool indexed;
  // Lets EXPECT_EQ compare whole pages, so a wrong order fails as well as a wrong flag.
  bool operator==(const PageRow&) const = default;
};

class VideoIndexedPages : public VideoListing {
 protected:
  // The reference answer. Dates run newest first and equal dates are settled by ascending id;
  // without that second key, rows with tied dates could move between pages.
  std::vector<PageRow> old_page(std::int64_t limit, std::int64_t offset) {
    auto s = Statement::prepare(
        db(),
        "SELECT id, id IN (SELECT video_id FROM video_embeddings) FROM videos WHERE folder_id = ? "
        "ORDER BY video_modified_at DESC, id LIMIT ? OFFSET ?");
    EXPECT_TRUE(s.has_value());
    EXPECT_TRUE(bind_values(*s, {folder_id_, limit, offset}).has_value());
    std::vector<PageRow> rows;
    while (*s->step()) rows.push_back({s->column_int64(0), s->column_int64(1) != 0});
    return rows;
  }
  // list_videos_simple takes the offset before the limit, the reverse of this helper. Both are
  // plain integers, so swapping them would still compile.
  std::vector<PageRow> page(std::int64_t limit, std::int64_t offset) {
    auto listed = list_videos_simple(folder_id_, offset, limit, {});
    EXPECT_TRUE(listed.has_value());
    std::vector<PageRow> rows;
    if (listed)
      for (const Video& video : *listed) rows.push_back({video.id, video.is_indexed});
    return rows;
  }
  // Every page of two, the last one short, and a page past the end.
  void expect_pages_as_before(const std::string& step) {
    // With five videos, offsets 0, 2 and 4 give two, two and one rows, and offset 6 gives none.
    for (std::int64_t offset : {0, 2, 4, 6}) {
      EXPECT_EQ(page(2, offset), old_page(2, offset)) << step << ", offset " << offset;
    }
    EXPECT_EQ(page(-1, 0), old_page(-1, 0)) << step << ", no limit";
  }
  // A listed row with a file of its own, as the handlers are given it.
  Video add_video_file(const std::string& name, std::int64_t modified) {
    // The fields repeat what add_video stored, hash "h" included, so the handlers get a Video that
    // agrees with its row.
    Video video;
    video.id = add_video(name, modified);
    video.hash = "h";
    video.folder_id = folder_id_;
    video.path = (library_ / name).string();
    std::ofstream(video.path) << "not a real video " << name;
    return video;
  }
  // Ignores the video and answers count equal frames. A count of 0 gives a present but empty list,
  // which is not the same as an empty optional.
  ChangedVideoVectorSource frames(std::size_t count) {
    return [count](const Video&) {
      return Result<std::optional<std::vector<std::vector<float>>>>(
          std::vector<std::vector<float>>(count, std::vector<float>(1152, 0.5f)));
    };
  }
};

// Every way frame vectors come and go, one after another on one folder whose
// dates tie: the pages answer what the vectors say after each step.
TEST_F(VideoIndexedPages, IsIndexedFollowsTheFrameVectorsOnEveryPath) {
  std::vector<Video> videos;
  // The first three videos are dated 50 and the last two 70, so the order is v4, the fifth video,
  // v1, v2, v3. The tie between v1 and v2 falls within the second page, and v3 is alone on the
  // third.
  for (int i = 0; i < 5; ++i)
    videos.push_back(add_video_file("v" + std::to_string(i) + ".mp4", i < 3 ? 50 : 70));
  const Video &v1 = videos[0], &v2 = videos[1], &v3 = videos[2], &v4 = videos[3];
  // Looks through the unlimited page and records a failure for an unlisted video, so a step can
  // only name one that is still listed after it has run.
  const auto indexed = [&](std::int64_t id) {
    for (const PageRow& row : page(-1, 0))
      if (row.id == id) return row.indexed;
    ADD_FAILURE() << "video " << id << " is not listed";
    return false;
  };
  const std::vector<float> frame(1152, 0.25f);

  struct Step {
    std::string name;
    std::function<void()> run;
    std::int64_t id;  // whose is_indexed the step decides
    bool indexed;
  };
  // The order matters: each step starts from the vectors the earlier ones left. v1, for example,
  // gains frames, loses them and gains them again.
  const Step steps[] = {
      {"nothing stored", [] {}, v1.id, false},
      {"frames stored (two calls for one video)",
       [&] {
         // v1 appears twice in one call and again in the next, so noting it as indexed has to
         // tolerate repeats.
         ASSERT_TRUE(add_video_embeddings_to_db({v1, v1, v2}, {frame, frame, frame}));
         ASSERT_TRUE(add_video_embeddings_to_db({v1}, {frame}));
       },
       v1.id, true},
      {"changed video with new frames",
       [&] { ASSERT_TRUE(process_changed_video_file(folder_id_, "", v2, frames(3))); }, v2.id,
       true},
      {"changed video left without frames",
       [&] { ASSERT_TRUE(process_changed_video_file(folder_id_, "", v1, frames(0))); }, v1.id,
       false},
      {"frames replaced after being removed",
       [&] { ASSERT_TRUE(process_changed_video_file(folder_id_, "", v1, frames(1))); }, v1.id,
       true},
      {"refill of a video never indexed",
       [&] { ASSERT_TRUE(add_video_embeddings_to_db({v3, v3}, {frame, frame})); }, v3.id, true},
      {"indexed file vanished",
       [&] { ASSERT_TRUE(process_deleted_video_file(v2.path, folder_id_)); }, v1.id, true},
      {"indexed video deleted",
       [&] {
         // v4 gets frames only to be deleted at once. It is then no longer listed, so the step
         // checks v3, which must be unaffected.
         ASSERT_TRUE(add_video_embeddings_to_db({v4}, {frame}));
         ASSERT_TRUE(delete_video(v4.id));
       },
       v3.id, true},
  };
  for (const Step& step : steps) {
    // A failed ASSERT inside a step returns only from its lambda, so the page checks below still
    // run.
    step.run();
    expect_pages_as_before(step.name);
    EXPECT_EQ(indexed(step.id), step.indexed) << step.name;
  }
  // v1 and v3 are left. v2 went with its vanished file, v4 was deleted, and the fifth video never
  // had frames.
  EXPECT_EQ(scalar("SELECT count(*) FROM indexed_videos"), 2) << "no row outlives its frames";
}

// A database whose frame vectors predate indexed_videos gets it filled when
// it opens.
TEST_F(VideoIndexedPages, ExistingFrameVectorsAreNotedWhenTheDatabaseOpens) {
  const auto a = add_video("a.mp4", 1), b = add_video("b.mp4", 2);
  add_video("c.mp4", 3);
  // Written straight into the vector table, as before indexed_videos.
  const auto blob = vector_to_blob(unit_vector(0));
  // Three frame rows for two videos: a has two of them and must still be counted once, which makes
  // the 2 expected below.
  for (std::int64_t id : {a, a, b}) insert_row("video_embeddings", {{"video_id", id}, {"vector", blob}});
  exec("DROP TABLE indexed_videos");
  // With the table dropped and its migration no longer recorded, the next opening of the database
  // applies the migration again.
  exec("DELETE FROM migrations WHERE name = '042_indexed_videos'");

  expect_pages_as_before("after the upgrade");
  EXPECT_EQ(scalar("SELECT count(*) FROM indexed_videos"), 2);
}

TEST_F(VideoListing, DeleteVideoRemovesRowsThenTheFile) {
  const fs::path file = library_ / "gone.mp4";
  std::ofstream(file) << "x";
  const auto id = add_video("gone.mp4", 1);
  // Sets the folder's count by hand so that the deletion has a 1 to bring down to 0.
  insert("UPDATE folders SET videos_count = 1");
  const fs::path thumb = thumbnails() / ("video_" + std::to_string(id) + ".jpg");
  std::ofstream(thumb) << "jpeg";

  ASSERT_TRUE(delete_video(id).has_value());
  EXPECT_FALSE(fs::exists(file));
  EXPECT_FALSE(fs::exists(thumb)) << "the thumbnail goes with the row";
  EXPECT_EQ(scalar("SELECT count(*) FROM videos"), 0);
  EXPECT_EQ(scalar("SELECT videos_count FROM folders WHERE id = " + std::to_string(folder_id_)), 0);

  test::LogCapture log;
  // The row is gone, so a repeated deletion is an error rather than a silent success.
  auto again = delete_video(id);
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error().display_message, "The video you're trying to delete could not be found");
}

TEST_F(VideoListing, DeleteVideoKeepsAFileThatACataloguedLinkReaches) {
  std::ofstream(library_ / "clip.mp4") << "frames";
  // The link target is relative and resolves from the link's own folder, so it reaches clip.mp4 in
  // the library.
  fs::create_symlink("clip.mp4", library_ / "clip-link.mp4");
  const auto file = add_video("clip.mp4", 1);
  const auto link = add_video("clip-link.mp4", 2);

  const std::string other = (library_ / "clip-link.mp4").string();
  // Removing clip.mp4 would leave the catalogued link pointing at nothing. The refusal comes
  // before any change, and the whole error is compared, including the advice that names the other
  // path.
  EXPECT_EQ(
      delete_video(file).error(),
      (Error{"delete_video",
             "This video is the same file as " + other + "; deleting it would delete that one too",
             "Nothing was deleted. Delete " + other + " first if neither should stay"}));
  // exists follows links, so this holds only while both the link and its target are there.
  EXPECT_TRUE(fs::exists(library_ / "clip-link.mp4"));
  EXPECT_EQ(scalar("SELECT count(*) FROM videos"), 2);

  // The link itself may go: its target stays, with its row.
  ASSERT_TRUE(delete_video(link).has_value());
  // symlink_status looks at the link itself, so a link left dangling would also be noticed.
  EXPECT_FALSE(fs::exists(fs::symlink_status(library_ / "clip-link.mp4")));
  EXPECT_TRUE(fs::exists(library_ / "clip.mp4"));
  EXPECT_EQ(scalar("SELECT count(*) FROM videos"), 1);
}

TEST_F(VideoListing, DeleteVideoWhoseFileIsAlreadyGone) {
  // No file is written for this row, so the disk step fails. The caller gets an error although the
  // row is already gone.
  const auto id = add_video("never-there.mp4", 1);
  test::LogCapture log;
  auto result = delete_video(id);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().display_message, "Could not delete the video file from disk");
  EXPECT_EQ(scalar("SELECT count(*) FROM videos"), 0) << "the rows are removed first";
}

}  // namespace
}  // namespace quillory
