// Folder counters and pending-work counts against a real database.
#include "folders/detail/counters.h"

#include "folder_fixture.h"

namespace quillory::testing_folders {
namespace {

using FolderCounters = FolderTest;

// Builds the JSON text form of a vector of 1152 ones, which vec0 accepts in place of a blob. The
// first element takes no comma. The values do not matter here, as the tests only count whether a
// vector exists.
std::string vector_json() {
  std::string json = "[";
  for (int i = 0; i < 1152; ++i) json += i ? ",1.0" : "1.0";
  return json + "]";
}

TEST_F(FolderCounters, UpdateCountsRecountsFromTheRows) {
  const auto folder = insert_folder("/a");
  const auto a = insert_image(folder, "/a/1.jpg");
  const auto b = insert_image(folder, "/a/2.jpg");
  insert_image(folder, "/a/3.jpg");
  const auto video = insert_video(folder, "/a/v.mp4");
  exec("INSERT INTO image_embeddings (id, vector) VALUES (" + std::to_string(a) + ", '" +
       vector_json() + "'), (" + std::to_string(b) + ", '" + vector_json() + "')");
  // The video gets two vectors but must count as one indexed item: indexed_count is 2 images plus
  // 1 video, 3 and not 4.
  for (int i = 0; i < 2; ++i) {
    exec("INSERT INTO video_embeddings (video_id, vector) VALUES (" + std::to_string(video) +
         ", '" + vector_json() + "')");
  }
  ASSERT_TRUE(update_counts(folder).has_value());
  auto row = get_folder(folder);
  ASSERT_TRUE(row.has_value());
  EXPECT_EQ(row->images_count, 3);
  EXPECT_EQ(row->videos_count, 1);
  EXPECT_EQ(row->indexed_count, 3);
  // Updating a folder that does not exist succeeds instead of failing.
  EXPECT_TRUE(update_counts(404).has_value());
}

TEST_F(FolderCounters, PendingWorkCounts) {
  const auto folder = insert_folder("/a");
  const auto with_vector = insert_image(folder, "/a/1.jpg");
  insert_image(folder, "/a/2.jpg");
  insert_video(folder, "/a/v.mp4");
  exec("INSERT INTO image_embeddings (id, vector) VALUES (" + std::to_string(with_vector) + ", '" +
       vector_json() + "')");
  // A group counts as updated only when its time is strictly later than the folder's last check.
  // One second later counts, the same second does not, so updated_groups is 1.
  exec("UPDATE folders SET last_checked_at = '2024-01-01 10:00:00'");
  exec("INSERT INTO groups (name, folder_id, updated_at) VALUES ('later', " +
       std::to_string(folder) + ", '2024-01-01 10:00:01'), ('same second', " +
       std::to_string(folder) + ", '2024-01-01 10:00:00')");

  auto connection = initialize_database();
  ASSERT_TRUE(connection.has_value());
  // With the flag false the face counts stay 0, although no row here has been searched for faces.
  auto without_faces = get_pending_work_counts(*connection, folder, false, "caller", {});
  ASSERT_TRUE(without_faces.has_value());
  EXPECT_EQ(without_faces->missing_image_embeddings, 1);
  EXPECT_EQ(without_faces->missing_video_embeddings, 1);
  EXPECT_EQ(without_faces->missing_image_faces, 0);
  EXPECT_EQ(without_faces->missing_video_faces, 0);
  EXPECT_EQ(without_faces->updated_groups, 1);

  // Face work does not depend on vectors: both images count, including the one already embedded,
  // along with the one video.
  auto with_faces = get_pending_work_counts(*connection, folder, true, "caller", {});
  ASSERT_TRUE(with_faces.has_value());
  EXPECT_EQ(with_faces->missing_image_faces, 2);
  EXPECT_EQ(with_faces->missing_video_faces, 1);

  // An unknown folder gives zero for each kind of work, not an error.
  auto none = get_pending_work_counts(*connection, 404, true, "caller", {});
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->any());
}

// Rows waiting for their file count nowhere: not in the folder's counts and
// not as work for the service, vector or none.
TEST_F(FolderCounters, WaitingRowsAreOutOfEveryCount) {
  // Images 1 and 3 are present and 2 and 4 are waiting, with vectors on 1 and 2. Video v is
  // present, w and x are waiting, with vectors on v and w. Each kind thus has a waiting row with a
  // vector and one without.
  const auto folder = insert_folder("/a");
  const auto indexed = insert_image(folder, "/a/1.jpg");
  const auto waiting_indexed = insert_image(folder, "/a/2.jpg");
  insert_image(folder, "/a/3.jpg");
  const auto waiting_bare = insert_image(folder, "/a/4.jpg");
  const auto video = insert_video(folder, "/a/v.mp4");
  const auto waiting_video = insert_video(folder, "/a/w.mp4");
  for (const auto id : {indexed, waiting_indexed}) {
    exec("INSERT INTO image_embeddings (id, vector) VALUES (" + std::to_string(id) + ", '" +
         vector_json() + "')");
  }
  for (const auto id : {video, waiting_video}) {
    exec("INSERT INTO video_embeddings (video_id, vector) VALUES (" + std::to_string(id) + ", '" +
         vector_json() + "')");
  }
  exec("INSERT INTO videos (path, folder_id, hash, vanished_at) VALUES ('/a/x.mp4', " +
       std::to_string(folder) + ", 'h', 1)");
  exec("UPDATE images SET vanished_at = 1 WHERE id IN (" + std::to_string(waiting_indexed) + ", " +
       std::to_string(waiting_bare) + ")");
  exec("UPDATE videos SET vanished_at = 1 WHERE id = " + std::to_string(waiting_video));

  ASSERT_TRUE(update_counts(folder).has_value());
  auto row = get_folder(folder);
  ASSERT_TRUE(row.has_value());
  // Images 1 and 3 and video v remain. Only image 1 and v are indexed, so indexed_count is 2;
  // counting the waiting rows with vectors would make it 4.
  EXPECT_EQ(row->images_count, 2);
  EXPECT_EQ(row->videos_count, 1);
  EXPECT_EQ(row->indexed_count, 2);

  auto connection = initialize_database();
  ASSERT_TRUE(connection.has_value());
  auto pending = get_pending_work_counts(*connection, folder, true, "caller", {});
  ASSERT_TRUE(pending.has_value());
  // Only image 3 lacks a vector, since image 4 is waiting, and video v has one. Faces are still to
  // be found in images 1 and 3 and in v.
  EXPECT_EQ(pending->missing_image_embeddings, 1);
  EXPECT_EQ(pending->missing_video_embeddings, 0);
  EXPECT_EQ(pending->missing_image_faces, 2);
  EXPECT_EQ(pending->missing_video_faces, 1);
}

TEST_F(FolderCounters, PendingWorkFailureReadsAsTheCallers) {
  const auto folder = insert_folder("/a");
  // Without this table the query for images lacking a vector cannot be prepared, which forces the
  // error path.
  exec("DROP TABLE image_embeddings");
  auto connection = initialize_database();
  ASSERT_TRUE(connection.has_value());
  auto counts = get_pending_work_counts(*connection, folder, true, "check_folder_interval", {});
  ASSERT_FALSE(counts.has_value());
  // The whole error is compared: its method name must be the caller name passed in, not that of
  // get_pending_work_counts.
  EXPECT_EQ(counts.error(), (Error{"check_folder_interval",
                                   "Could not set up query to check for images needing analysis",
                                   "Try restarting the application if this issue persists"}));
}

}  // namespace
}  // namespace quillory::testing_folders
