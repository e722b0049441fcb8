// What the user sees of a photo whose file went, with the real watcher and
// the real commands of every page: it leaves them within the watcher's wait,
// its row waits with all that hangs on it, and it shows again, the same
// photo, when its file comes back.
#include "collections/collections.h"
#include "faces/commands.h"
#include "folders/commands.h"
#include "folders/detail/rows_aside.h"
#include "groups/groups.h"
#include "images/listing.h"
#include "watch_fixture.h"

namespace quillory::testing_folders {
namespace {

class WaitingOutOfSight : public FolderWatch {
 protected:
  void SetUp() override {
    FolderWatch::SetUp();
    fs::create_directories(data_dir_ / "thumbnails");
    rows_aside::set_keeping_time(milliseconds(60000));
  }

  // The image ids each page shows, and the counts beside them.
  struct Shown {
    std::vector<std::int64_t> gallery, favourites, collection, person, group;
    std::int64_t folder_count = -1, person_count = -1, group_count = -1;
    bool operator==(const Shown&) const = default;
    friend void PrintTo(const Shown& s, std::ostream* out) {
      const auto list = [&](const char* name, const std::vector<std::int64_t>& ids) {
        *out << name << " [";
        for (const auto id : ids) *out << " " << id;
        *out << " ] ";
      };
      list("gallery", s.gallery);
      list("favourites", s.favourites);
      list("collection", s.collection);
      list("person", s.person);
      list("group", s.group);
      *out << "counts " << s.folder_count << " " << s.person_count << " " << s.group_count;
    }
  };
  Shown shown(std::int64_t folder_id) {
    const auto ids = [](const Result<std::vector<Image>>& images) {
      EXPECT_TRUE(images.has_value()) << (images ? "" : images.error().text());
      std::vector<std::int64_t> out;
      for (const Image& image : images.value_or(std::vector<Image>{})) out.push_back(image.id);
      std::sort(out.begin(), out.end());
      return out;
    };
    Shown s;
    s.gallery =
        ids(list_images_simple(folder_id, 0, 100, std::nullopt, std::nullopt, std::nullopt));
    s.favourites = ids(get_favorite_images(folder_id, 0, 100));
    const auto collections = list_collections(folder_id, true, 10, 0);
    if (collections && !collections->empty()) s.collection = ids(collections->front().images);
    const auto people = list_faces(folder_id);
    if (people && !people->empty()) {
      s.person = ids(list_face_images(people->front().id, 100, 0));
      s.person_count = people->front().num_images;
    }
    const auto groups = list_groups(folder_id);
    if (groups && !groups->empty()) {
      s.group = ids(get_group_images(groups->front().id, folder_id, 100, 0));
      s.group_count = groups->front().image_count;
    }
    s.folder_count =
        scalar("SELECT images_count FROM folders WHERE id = " + std::to_string(folder_id));
    return s;
  }
  std::int64_t waiting(std::int64_t id) {
    return scalar("SELECT count(*) FROM images WHERE vanished_at IS NOT NULL AND id = " +
                  std::to_string(id));
  }
};

// rm p1.jpg in a terminal: within the watcher's wait p1 is on no page and in
// no count; its row waits with its favourite, collection, person and group.
// Put back within the minute (a new file of the same content), it is the
// same photo on every page again.
TEST_F(WaitingOutOfSight, AFileDeletedByHandLeavesEveryPageAndComesBack) {
  Media::copy(Media::get().other_jpg(0), root_ / "p1.jpg");
  Media::copy(Media::get().other_jpg(1), root_ / "p2.jpg");
  const auto id = insert_folder(root_.string());
  ASSERT_TRUE(check_folder_initial(id).has_value());
  const auto p1 = id_at(true, root_ / "p1.jpg");
  const auto p2 = id_at(true, root_ / "p2.jpg");
  give_memberships(id, true, p1, 0);
  const auto before = carried(id, true);
  const Shown all = shown(id);
  ASSERT_EQ(all, (Shown{{std::min(p1, p2), std::max(p1, p2)}, {p1}, {p1}, {p1}, {p1}, 2, 1, 1}));
  watch_folder(id);

  const fs::path aside = library_ / "aside.jpg";
  fs::copy_file(root_ / "p1.jpg", aside);
  fs::remove(root_ / "p1.jpg");
  ASSERT_TRUE(test::eventually([&] { return shown(id).gallery == std::vector{p2}; }));
  EXPECT_EQ(shown(id), (Shown{{p2}, {}, {}, {}, {}, 1, 0, 0}));
  EXPECT_EQ(waiting(p1), 1);
  EXPECT_EQ(carried(id, true).at(p1).rest, before.at(p1).rest);

  fs::copy_file(aside, root_ / "p1.jpg");
  ASSERT_TRUE(test::eventually([&] { return shown(id) == all; }));
  EXPECT_EQ(waiting(p1), 0);
  const auto after = carried(id, true);
  ASSERT_TRUE(after.contains(p1));
  EXPECT_EQ(after.at(p1).rest, before.at(p1).rest);
}

// A subfolder moved out of the library while nobody watched, then the folder
// refreshed: its photos are hidden as soon as the refresh's check is done,
// long before their rows' minute ends (they still wait).
TEST_F(WaitingOutOfSight, ASubfolderMovedOutIsHiddenByTheRefresh) {
  Media::copy(Media::get().other_jpg(0), root_ / "sub" / "a.jpg");
  Media::copy(Media::get().other_jpg(1), root_ / "sub" / "b.jpg");
  Media::copy(Media::get().jpg(), root_ / "stays.jpg");
  const auto id = insert_folder(root_.string());
  ASSERT_TRUE(check_folder_initial(id).has_value());
  const auto a = id_at(true, root_ / "sub" / "a.jpg");
  const auto b = id_at(true, root_ / "sub" / "b.jpg");
  const auto stays = id_at(true, root_ / "stays.jpg");
  give_memberships(id, true, a, 0);
  ASSERT_EQ(shown(id).gallery.size(), 3u);

  fs::rename(root_ / "sub", library_ / "elsewhere");
  ASSERT_TRUE(refresh_folder(id).has_value());
  // The refresh's check runs in the background: its end is seen in the pages.
  const Shown rest{{stays}, {}, {}, {}, {}, 1, 0, 0};
  EXPECT_TRUE(test::eventually([&] { return shown(id) == rest; }));
  EXPECT_EQ(shown(id), rest);
  EXPECT_EQ(waiting(a) + waiting(b), 2);
  EXPECT_EQ(wait_for_settled_status(id), kStatusReady);
}

}  // namespace
}  // namespace quillory::testing_folders
