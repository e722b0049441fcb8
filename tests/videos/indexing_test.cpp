/*
 * Follows video files into, through and out of the database: the handlers for new, changed and
 * deleted files are called directly, and the outcome is read back as rows, folder counters,
 * vectors and thumbnails on disk. A new file gets a row, a count and, if it can be decoded, a
 * thumbnail, but no vectors. The tests add those themselves, or a callback supplies them when the
 * handler for changed files asks. The lookups by path are used to read the rows back and have a
 * test of their own.
 */
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>

#include "platform/image_codec/image_codec.h"
#include "video_db_fixture.h"
#include "videos/indexing.h"
#include "videos/lookups.h"

namespace quillory {
namespace {

namespace fs = std::filesystem;

// Whole seconds, the unit in which the row keeps its times.
std::int64_t mtime_of(const fs::path& p) {
  struct stat st;
  ::stat(p.c_str(), &st);
  return st.st_mtime;
}

class VideoIndexing : public test::VideoDbTest {
 protected:
  // The column name is spliced into the SQL, so it has to be a literal from the test.
  std::int64_t folder_count(const std::string& column) {
    return scalar("SELECT " + column + " FROM folders WHERE id = " + std::to_string(folder_id_));
  }
  // The argument is whatever follows FROM, so it may carry a condition, as "videos WHERE id = 1"
  // does in the deletion test.
  std::int64_t count(const std::string& table) { return scalar("SELECT count(*) FROM " + table); }
  // The name comes from the row's id and not from the video's path: id 42 gives video_42.jpg.
  fs::path thumbnail_of(std::int64_t id) {
    return thumbnails() / ("video_" + std::to_string(id) + ".jpg");
  }
};

TEST_F(VideoIndexing, WhichFilesAreVideos) {
  const std::string root = library_.string();
  // The extension is matched without regard to case. A side folder excludes a file at whatever
  // depth it stands, but only as a directory: a file that is itself called _groups.mp4 is still a
  // video.
  const std::pair<std::string, bool> cases[] = {
      {root + "/CLIP.MOV", true},
      {root + "/a/b.webm", true},
      {root + "/clip.mpeg", false},
      {root + "/noextension", false},
      {root + "/_groups/x.mp4", false},
      {root + "/trip/_collections/x.mkv", false},
      {root + "/_reimagines/x.avi", false},
      {root + "/my_groups_2023/x.mp4", true},  // a side folder is a whole name
      {root + "/_groups.mp4", true},
  };
  for (const auto& [file, expected] : cases) {
    auto answer = check_video_file(file, folder_id_);
    ASSERT_TRUE(answer.has_value()) << file;
    EXPECT_EQ(*answer, expected) << file;
  }
  // An id that no folder has is an error, which callers can tell from a plain "not a video".
  EXPECT_FALSE(check_video_file(root + "/x.mp4", folder_id_ + 100).has_value());
}

TEST_F(VideoIndexing, NewVideoGetsRowCountAndThumbnail) {
  auto clip = test::make_counting_clip(library_ / "clip one.mkv", 3, "32x24");
  ASSERT_TRUE(process_new_video_file(clip.string(), folder_id_, "").has_value());

  auto video = get_video_by_path(clip.string(), folder_id_);
  ASSERT_TRUE(video.has_value());
  auto sha = process::run_and_capture("/usr/bin/sha256sum", {clip.string()});
  // The stored hash is the SHA-256 of the file's contents, compared here with the first 64
  // characters that sha256sum prints.
  EXPECT_EQ(video->hash, sha->out.substr(0, 64));
  EXPECT_EQ(video->duration, 3);
  EXPECT_EQ(video->modified_at, mtime_of(clip));
  EXPECT_GT(video->created_at, 0);
  EXPECT_EQ(video->folder_id, folder_id_);
  EXPECT_FALSE(video->is_indexed);
  // The row does not record the thumbnail although the file exists; get_video_thumbnail_path works
  // out where it is.
  EXPECT_FALSE(video->thumbnail_path.has_value());
  EXPECT_EQ(folder_count("videos_count"), 1);
  EXPECT_EQ(folder_count("indexed_count"), 0);
  EXPECT_EQ(count("video_embeddings"), 0);

  const fs::path thumb = thumbnail_of(video->id);
  EXPECT_EQ(get_video_thumbnail_path(*video), thumb.string());
  auto decoded = codec::decode_image_file(thumb, codec::ImageFormat::jpeg);
  ASSERT_TRUE(decoded.has_value());
  EXPECT_EQ(decoded->width, 341u);  // 32x24 -> r = 1.333.. -> 341 x 256
  EXPECT_EQ(decoded->height, 256u);
}

TEST_F(VideoIndexing, NewFileEdgeCases) {
  // Not a video: nothing written.
  std::ofstream(library_ / "notes.txt") << "x";
  // A file of another kind is skipped with success, not reported as an error.
  ASSERT_TRUE(
      process_new_video_file((library_ / "notes.txt").string(), folder_id_, "").has_value());
  EXPECT_EQ(count("videos"), 0);

  // Undecodable: indexed with duration 0 and the given hash, no thumbnail.
  const fs::path broken = library_ / "broken.mp4";
  std::ofstream(broken) << "not really a video";
  // A file that cannot be decoded still gets its row, so the handler must not make the row depend
  // on the duration or the thumbnail.
  ASSERT_TRUE(process_new_video_file(broken.string(), folder_id_, "given-hash").has_value());
  auto video = get_video_by_path(broken.string(), folder_id_);
  ASSERT_TRUE(video.has_value());
  EXPECT_EQ(video->duration, 0);
  EXPECT_EQ(video->hash, "given-hash");
  EXPECT_FALSE(fs::exists(thumbnail_of(video->id)));

  // A second report of the same file adds no second row or count.
  ASSERT_TRUE(process_new_video_file(broken.string(), folder_id_, "").has_value());
  EXPECT_EQ(count("videos"), 1);
  // The counter has to move with the rows: raising it on each report would give 2 here.
  EXPECT_EQ(folder_count("videos_count"), 1);

  // A FIFO is never hashed or decoded: it fails instead of hanging.
  ASSERT_EQ(::mkfifo((library_ / "pipe.mp4").c_str(), 0600), 0);
  // Opening a FIFO to read blocks until a writer comes, and none does here, so the kind of file
  // has to be checked before its contents are touched.
  EXPECT_FALSE(
      process_new_video_file((library_ / "pipe.mp4").string(), folder_id_, "").has_value());
  EXPECT_EQ(count("videos"), 1);
}

TEST_F(VideoIndexing, ThumbnailIsMadeOnce) {
  auto clip = test::make_counting_clip(library_ / "a.mkv", 2, "40x80");
  // No row is needed for this; the id gives the name of the thumbnail and the path gives the
  // source.
  Video video;
  video.id = 42;
  video.path = clip.string();
  auto made = make_video_thumbnail(video);
  ASSERT_TRUE(made.has_value());
  auto decoded = codec::decode_image_file(*made, codec::ImageFormat::jpeg);
  ASSERT_TRUE(decoded.has_value());
  // The shorter side is brought to 256 and the other follows: 256 / 40 = 6.4, and 80 * 6.4 = 512.
  EXPECT_EQ(decoded->width, 256u);
  EXPECT_EQ(decoded->height, 512u);

  // Whatever lies at the path counts as done: no decoding, no rewrite.
  std::ofstream(*made, std::ios::trunc) << "kept";
  // The source is now missing, so a second decoding would fail; success shows that the existing
  // thumbnail was enough.
  video.path = (library_ / "missing.mkv").string();
  auto again = make_video_thumbnail(video);
  ASSERT_TRUE(again.has_value());
  std::ifstream in(*made);
  std::string content;
  in >> content;
  EXPECT_EQ(content, "kept");

  // Another id means another thumbnail path with nothing at it, so this time the missing source is
  // really read and the call fails.
  video.id = 43;
  auto failed = make_video_thumbnail(video);
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().display_message, "Could not read video");
}

TEST_F(VideoIndexing, ChangedVideoUpdatesRowVectorsAndThumbnail) {
  const fs::path file = library_ / "v.mkv";
  test::make_counting_clip(file, 2);
  ASSERT_TRUE(process_new_video_file(file.string(), folder_id_, "").has_value());
  auto before = get_video_by_path(file.string(), folder_id_);
  ASSERT_TRUE(before.has_value());
  // Two vectors go in and the callback below hands back one, so a count of 1 afterwards proves
  // replacement: adding would give 3.
  add_vector(before->id, 1.0f);
  add_vector(before->id, 2.0f);
  struct stat thumb_before {};
  ASSERT_EQ(::stat(thumbnail_of(before->id).c_str(), &thumb_before), 0);

  test::make_counting_clip(file, 6);
  // The first entry leaves the access time alone; the second sets a fixed modification time that
  // the row must show afterwards.
  struct timespec times[2] = {{0, UTIME_OMIT}, {1700000000, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
  std::vector<Video> asked;
  // Keeps a copy of each video it is asked about, so the test can see what the handler knew at
  // that moment.
  const ChangedVideoVectorSource source = [&](const Video& v) {
    asked.push_back(v);
    return Result<std::optional<std::vector<std::vector<float>>>>(
        std::vector<std::vector<float>>{std::vector<float>(1152, 0.25f)});
  };
  ASSERT_TRUE(process_changed_video_file(folder_id_, "", *before, source).has_value());

  auto after = get_video_by_path(file.string(), folder_id_);
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->id, before->id);
  EXPECT_NE(after->hash, before->hash);
  EXPECT_EQ(after->duration, 6);
  EXPECT_EQ(after->modified_at, 1700000000);
  EXPECT_EQ(after->created_at, before->created_at);
  ASSERT_EQ(asked.size(), 1u);
  // The callback already sees the new hash, so the file is hashed before its vectors are asked
  // for.
  EXPECT_EQ(asked[0].hash, after->hash);
  EXPECT_EQ(asked[0].folder_id, folder_id_);
  EXPECT_EQ(count("video_embeddings"), 1) << "the old vectors are replaced";
  // New content, new thumbnail: written anew and moved into place.
  struct stat thumb_after {};
  ASSERT_EQ(::stat(thumbnail_of(before->id).c_str(), &thumb_after), 0);
  // Rewriting the file in place would keep its inode. A new file moved over the old one has
  // another, and a reader never meets a half-written thumbnail.
  EXPECT_NE(thumb_after.st_ino, thumb_before.st_ino);
  EXPECT_EQ(folder_count("videos_count"), 1);

  // A failed request, or a file that is gone, leaves row and vector alone.
  test::make_counting_clip(file, 3);
  // Stands for a request for vectors that fails. The file now holds a clip of length 3, so a
  // handler that wrote the row before it had the vectors would show up below.
  const ChangedVideoVectorSource failing = [](const Video&) {
    return Result<std::optional<std::vector<std::vector<float>>>>(
        std::unexpected(Error{"get_image_embeddings", "no service", "later"}));
  };
  EXPECT_FALSE(process_changed_video_file(folder_id_, "", *after, failing).has_value());
  fs::remove(file);
  EXPECT_FALSE(process_changed_video_file(folder_id_, "", *after, failing).has_value());
  auto unchanged = get_video_by_path(file.string(), folder_id_);
  EXPECT_EQ(unchanged->hash, after->hash);
  // Still the 6 of the last successful change, neither the 3 of the newer clip nor 0 for the
  // missing file.
  EXPECT_EQ(unchanged->duration, 6);
  EXPECT_EQ(count("video_embeddings"), 1);
}

// An update that finds no row (removed while its vectors were asked) did
// nothing: an error, never a success.
TEST_F(VideoIndexing, AChangeToARowThatWentIsAnError) {
  const fs::path file = library_ / "v.mkv";
  test::make_counting_clip(file, 2);
  ASSERT_TRUE(process_new_video_file(file.string(), folder_id_, "").has_value());
  const auto video = get_video_by_path(file.string(), folder_id_);
  ASSERT_TRUE(video.has_value());
  // Deletes the row from inside the callback, which is after the handler was given the video and
  // before it can store the vectors it receives.
  const ChangedVideoVectorSource removing = [&](const Video& v) {
    auto connection = initialize_database();
    EXPECT_TRUE(
        connection->exec("DELETE FROM videos WHERE id = " + std::to_string(v.id)).has_value());
    return Result<std::optional<std::vector<std::vector<float>>>>(
        std::vector<std::vector<float>>{std::vector<float>(1152, 0.25f)});
  };
  EXPECT_FALSE(process_changed_video_file(folder_id_, "", *video, removing).has_value());
  // The vectors that were handed back must not be stored for a video that is gone.
  EXPECT_EQ(count("video_embeddings"), 0);
}

TEST_F(VideoIndexing, DeletedVideoTakesEveryReferenceWithIt) {
  // Neither file is created on disk: deletion works from the path and the folder id alone.
  const std::string with_links = (library_ / "linked.mp4").string();
  const std::string plain = (library_ / "plain.mp4").string();
  const std::string add_row =
      "INSERT INTO videos (path, folder_id, hash, video_created_at, video_modified_at) "
      "VALUES (?, ?, 'h', 1, 1)";
  const std::int64_t linked_id = insert(add_row, {with_links, id_text(folder_id_)});
  insert(add_row, {plain, id_text(folder_id_)});
  // The rows were inserted directly and not through the handler, so the counters are set by hand:
  // two videos, of which only the linked one gets a vector.
  insert("UPDATE folders SET videos_count = 2, indexed_count = 1");
  add_vector(linked_id, 1.0f);
  const std::int64_t collection =
      insert("INSERT INTO collections (name, folder_id) VALUES ('c', ?)", {id_text(folder_id_)});
  insert("INSERT INTO collection_videos (collection_id, video_id) VALUES (?, ?)",
         {id_text(collection), id_text(linked_id)});
  insert("INSERT INTO favorite_videos (video_id) VALUES (?)", {id_text(linked_id)});
  const std::int64_t face =
      insert("INSERT INTO faces (name, folder_id) VALUES ('p', ?)", {id_text(folder_id_)});
  insert("INSERT INTO face_videos (face_id, embedding_id, video_id) VALUES (?, 1, ?)",
         {id_text(face), id_text(linked_id)});
  {
    const Connection& c = db();
    auto s = Statement::prepare(
        c,
        "INSERT INTO face_video_embeddings (frame_idx, x_start, y_start, x_end, y_end, face_id, "
        "video_id, vector) VALUES (0, 0.0, 0.0, 1.0, 1.0, ?, ?, ?)");
    ASSERT_TRUE(s.has_value());
    (void)s->bind_int64(1, face);
    (void)s->bind_int64(2, linked_id);
    auto blob = vector_to_blob(std::vector<float>(1152, 0.5f));
    (void)s->bind_blob(3, blob);
    ASSERT_TRUE(s->step().has_value());
    // The box takes the id of the embedding just inserted. last_insert_rowid() answers for the
    // latest insert on the connection, so no other insert may come between the two.
    insert("INSERT INTO face_video_boxes (id, video_id) VALUES (last_insert_rowid(), ?)",
           {id_text(linked_id)});
  }

  ASSERT_TRUE(process_deleted_video_file(with_links, folder_id_).has_value());
  // The linked video was the first row of a fresh database and so has id 1; the plain one must
  // stay. The other tables held rows for the linked video only and have to be empty.
  for (const char* table :
       {"videos WHERE id = 1", "video_embeddings", "collection_videos", "favorite_videos",
        "face_videos", "face_video_embeddings", "face_video_boxes"})
    EXPECT_EQ(count(table), 0) << table;
  EXPECT_EQ(count("faces"), 1) << "people stay";
  EXPECT_EQ(folder_count("videos_count"), 1);
  // Goes from 1 to 0 because the deleted video had a vector.
  EXPECT_EQ(folder_count("indexed_count"), 0);

  // A video without a vector was never counted as indexed.
  ASSERT_TRUE(process_deleted_video_file(plain, folder_id_).has_value());
  EXPECT_EQ(folder_count("videos_count"), 0);
  // Lowering this for every deleted video would give -1 here.
  EXPECT_EQ(folder_count("indexed_count"), 0);

  test::LogCapture log;
  // Deleting a path that has no row is a success with a log line, so a repeated report does no
  // harm.
  EXPECT_TRUE(process_deleted_video_file(plain, folder_id_).has_value());
  EXPECT_NE(log.text().find("File not found in database, skipping: " + plain), std::string::npos);
}

TEST_F(VideoIndexing, LookupByPath) {
  const std::string a = (library_ / "a.mp4").string();
  // The values 5, 6 and 7 differ so that columns read in the wrong order would be noticed.
  const std::int64_t id = insert(
      "INSERT INTO videos (path, folder_id, hash, video_created_at, "
      "video_modified_at, duration) VALUES (?, ?, 'h', 5, 6, 7)",
      {a, id_text(folder_id_)});
  auto found = get_video_by_path(a, folder_id_);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->id, id);
  EXPECT_EQ(found->created_at, 5);
  EXPECT_EQ(found->modified_at, 6);
  EXPECT_EQ(found->duration, 7);
  EXPECT_FALSE(found->is_indexed);
  add_vector(id, 1.0f);
  // The same row now reads as indexed, with nothing changed but the added vector.
  EXPECT_TRUE(get_video_by_path(a, folder_id_)->is_indexed);

  // The path must match exactly: a trailing slash or another letter case finds nothing.
  for (const std::string& other : {a + "/", (library_ / "A.mp4").string()}) {
    test::LogCapture log;
    auto missing = get_video_by_path(other, folder_id_);
    ASSERT_FALSE(missing.has_value());
    EXPECT_EQ(missing.error().display_message, "Could not locate the video in the database");
    EXPECT_NE(log.text().find("[get_video_by_path] Failed to find video by path: " + other),
              std::string::npos);
    // The two lookups differ only in how they treat a missing row: get_video_by_path logs and
    // returns an error, while find_video_by_path succeeds with an empty optional.
    auto none = find_video_by_path(other, folder_id_);
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->has_value());
  }

  // A NULL where a number belongs fails the row instead of reading as 0.
  insert("INSERT INTO videos (path, folder_id, hash) VALUES (?, ?, 'h')",
         {(library_ / "nulls.mp4").string(), id_text(folder_id_)});
  EXPECT_FALSE(get_video_by_path((library_ / "nulls.mp4").string(), folder_id_).has_value());
}

}  // namespace
}  // namespace quillory
