// The folder store against a real database.
#include "folders/folder_store.h"

#include "folder_fixture.h"

namespace quillory::testing_folders {
namespace {

using FolderStore = FolderTest;

TEST_F(FolderStore, ListsFoldersInInsertionOrderWithEveryField) {
  // An empty table has to give a successful, empty list, not an error.
  auto empty = list_folders_internal();
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());

  const auto a = insert_folder("/a");
  insert_folder("/b");
  insert_folder("/c");
  // Each number column gets its own value, so a read that swaps two of them fails below; the WHERE
  // leaves the other two rows as inserted.
  exec("UPDATE folders SET indexed_count = 4, images_count = 5, videos_count = 6, "
       "to_optimize = 1, max_side_size = 800, detect_faces = 1, non_repeating_groups = 1, "
       "check_interval = 60 WHERE id = " + std::to_string(a));
  auto folders = list_folders_internal();
  ASSERT_TRUE(folders.has_value());
  ASSERT_EQ(folders->size(), 3u);
  EXPECT_EQ((*folders)[0].path, "/a");
  EXPECT_EQ((*folders)[1].path, "/b");
  EXPECT_EQ((*folders)[2].path, "/c");
  const Folder& first = (*folders)[0];
  // The UPDATE does not touch the status, so this is what the row got on insertion.
  EXPECT_EQ(first.indexing_status, "indexing started");
  EXPECT_EQ(first.indexed_count, 4);
  EXPECT_EQ(first.images_count, 5);
  EXPECT_EQ(first.videos_count, 6);
  EXPECT_TRUE(first.to_optimize);
  EXPECT_EQ(first.max_side_size, 800);
  EXPECT_TRUE(first.detect_faces);
  EXPECT_TRUE(first.non_repeating_groups);
  EXPECT_EQ(first.check_interval, 60);
}

TEST_F(FolderStore, MissingFolderIsNotFound) {
  // No row has been inserted, so no id can match; all three strings of the error are compared.
  auto folder = get_folder(42);
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error(), (Error{"get_folder", "Could not find the requested folder",
                                   "Please try again or restart the application"}));
}

TEST_F(FolderStore, MistypedColumnFailsTheReadInsteadOfDefaulting) {
  const auto id = insert_folder("/a");
  // One unreadable row fails the whole list: it is neither skipped nor read as false.
  exec("UPDATE folders SET non_repeating_groups = NULL WHERE id = " + std::to_string(id));
  auto listed = list_folders_internal();
  ASSERT_FALSE(listed.has_value());
  EXPECT_EQ(listed.error().display_message, "Could not read some folder information correctly");
  auto single = get_folder(id);
  ASSERT_FALSE(single.has_value());
  // The row exists, yet this text is the same as for a missing folder, so callers cannot tell the
  // two apart by it.
  EXPECT_EQ(single.error().display_message, "Could not find the requested folder");
}

TEST_F(FolderStore, StatusAndLastCheckedUpdates) {
  EXPECT_TRUE(update_folder_status(99, "ready").has_value());  // no row: nothing to change

  const auto id = insert_folder("/a");
  // Backdated so that the check at the end can only pass if the later update wrote a new time.
  exec("UPDATE folders SET last_checked_at = '2000-01-01 00:00:00'");
  ASSERT_TRUE(update_folder_status(id, "ready").has_value());
  auto folder = get_folder(id);
  ASSERT_TRUE(folder.has_value());
  EXPECT_EQ(folder->indexing_status, "ready");
  EXPECT_EQ(folder->path, "/a");
  // Never set here: the status update must leave the inserted interval alone.
  EXPECT_EQ(folder->check_interval, 3600);

  auto connection = initialize_database();
  ASSERT_TRUE(connection.has_value());
  EXPECT_TRUE(update_last_checked_at(*connection, 99, "caller", {}).has_value());
  ASSERT_TRUE(update_last_checked_at(*connection, id, "caller", {}).has_value());
  // SQLite compares these timestamps as text and yields 1 or 0; the year 2000 value would give 0,
  // and five seconds allow for a slow run.
  EXPECT_EQ(scalar("SELECT last_checked_at >= datetime('now', '-5 seconds') FROM folders"), 1);
}

}  // namespace
}  // namespace quillory::testing_folders
