// delete_image and copy_image_to_clipboard end to end on real files.
#include <algorithm>
#include <functional>

#include "images/commands.h"
#include "images/images_fixture.h"
#include "images/indexing.h"
#include "images/lookups.h"

namespace quillory {
namespace {

using test::ImagesDbTest;

class ImageCommandsTest : public ImagesDbTest {
 protected:
  // A folder of the library named `name` holding a real photo.jpg, and what
  // `make` puts beside it.
  std::filesystem::path photo_beside(
      const std::string& name, const std::function<void(const std::filesystem::path&)>& make) {
    const std::filesystem::path root = library() / name;
    std::filesystem::create_directories(root);
    std::filesystem::copy_file(write_image("photo.jpg", 8, 6), root / "photo.jpg");
    make(root);
    return root;
  }
};

// photo.jpg moved into real/, which alias/ links to.
void linked_folder(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  fs::create_directory(root / "real");
  fs::rename(root / "photo.jpg", root / "real" / "photo.jpg");
  fs::create_directory_symlink("real", root / "alias");
}

// c.jpg links to b.jpg, which links to photo.jpg.
void link_chain(const std::filesystem::path& root) {
  std::filesystem::create_symlink("photo.jpg", root / "b.jpg");
  std::filesystem::create_symlink("b.jpg", root / "c.jpg");
}

// The refusal of a delete that would take `other`'s picture with it.
Error refusal(const std::string& other, bool same_entry) {
  const std::string way_out =
      same_entry ? "Both paths lead to one file, so it cannot be deleted for one of them alone"
                 : "Delete " + other + " first if neither should stay";
  return Error{
      "delete_image",
      "This image is the same file as " + other + "; deleting it would delete that one too",
      "Nothing was deleted. " + way_out};
}

TEST_F(ImageCommandsTest, DeleteRemovesRowsThenFile) {
  const auto folder = add_folder(library().string());
  sql("UPDATE folders SET images_count = 2");
  const std::string path = write_image("a.png", 4, 4);
  const auto id = add_image(folder, path);
  test::write_file(thumbnails() / (std::to_string(id) + ".jpg"), {1});
  ASSERT_TRUE(delete_image(id).has_value());
  EXPECT_FALSE(std::filesystem::exists(path));
  EXPECT_EQ(find_image_by_path(path, folder).value(), std::nullopt);
  // The thumbnail goes with the row.
  EXPECT_FALSE(std::filesystem::exists(thumbnails() / (std::to_string(id) + ".jpg")));
  EXPECT_EQ(scalar("SELECT images_count FROM folders"), 1);
}

TEST_F(ImageCommandsTest, DeleteOfAFileAlreadyGoneStillDropsTheRows) {
  const auto folder = add_folder(library().string());
  const auto id = add_image(folder, (library() / "gone.png").string());
  EXPECT_EQ(delete_image(id).error(),
            (Error{"delete_image", "Could not delete the image file from disk",
                   "Please check if the file exists and you have permission to delete it"}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM images"), 0);
}

TEST_F(ImageCommandsTest, DeleteOfAnUnknownIdChangesNothing) {
  const auto folder = add_folder(library().string());
  add_image(folder, write_image("a.png", 4, 4));
  EXPECT_EQ(delete_image(999).error(),
            (Error{"delete_image", "The image you're trying to delete could not be found",
                   "Please refresh the image list and try again"}));
  EXPECT_EQ(scalar("SELECT COUNT(*) FROM images"), 1);
}

// Two rows of one file (a link indexed as a file, a folder seen through a
// linked directory) form a duplicate cluster; deleting one of them must not
// take the other's picture away. One name of a hard link is a file of its
// own: deleting it leaves the picture under the other name.
TEST_F(ImageCommandsTest, DeleteNeverUnlinksAFileAnotherRowReaches) {
  namespace fs = std::filesystem;
  struct Case {
    std::string name;
    std::function<void(const fs::path& root)> make;  // beside a real photo.jpg
    std::vector<std::string> images;                 // rows; the first is deleted
    std::vector<std::string> videos;                 // rows
    std::string refused_for;                         // the other path named, or empty
    std::vector<std::string> gone;                   // paths gone after an allowed delete
    bool same_entry = false;                         // refused_for is this file under another path
  };
  const std::vector<Case> cases = {
      {"the target of a catalogued link",
       [](const fs::path& root) { fs::create_symlink("photo.jpg", root / "photo-link.jpg"); },
       {"photo.jpg", "photo-link.jpg"},
       {},
       "photo-link.jpg",
       {}},
      {"the target of a link catalogued as a video",
       [](const fs::path& root) { fs::create_symlink(root / "photo.jpg", root / "photo.mp4"); },
       {"photo.jpg"},
       {"photo.mp4"},
       "photo.mp4",
       {}},
      {"a file seen through a linked directory",
       linked_folder,
       {"real/photo.jpg", "alias/photo.jpg"},
       {},
       "alias/photo.jpg",
       {},
       true},
      {"a file seen through a linked directory, from the link's side",
       linked_folder,
       {"alias/photo.jpg", "real/photo.jpg"},
       {},
       "real/photo.jpg",
       {},
       true},
      {"one name of a hard link: the other keeps the picture",
       [](const fs::path& root) { fs::create_hard_link(root / "photo.jpg", root / "copy.jpg"); },
       {"photo.jpg", "copy.jpg"},
       {},
       "",
       {"photo.jpg"}},
      {"a hard link that a catalogued link points at",
       [](const fs::path& root) {
         fs::create_hard_link(root / "photo.jpg", root / "copy.jpg");
         fs::create_symlink("copy.jpg", root / "copy-link.jpg");
       },
       {"photo.jpg", "copy.jpg", "copy-link.jpg"},
       {},
       "",
       {"photo.jpg"}},
      {"a link that another catalogued link goes through",
       link_chain,
       {"b.jpg", "photo.jpg", "c.jpg"},
       {},
       "c.jpg",
       {}},
      {"a link whose target stays catalogued: only the link goes",
       [](const fs::path& root) { fs::create_symlink("photo.jpg", root / "photo-link.jpg"); },
       {"photo-link.jpg", "photo.jpg"},
       {},
       "",
       {"photo-link.jpg"}},
      {"a file whose link is not catalogued",
       [](const fs::path& root) { fs::create_symlink("photo.jpg", root / "photo-link.jpg"); },
       {"photo.jpg"},
       {},
       "",
       {"photo.jpg"}},
      {"a file with an equal but separate copy",
       [](const fs::path& root) { fs::copy_file(root / "photo.jpg", root / "copy.jpg"); },
       {"photo.jpg", "copy.jpg"},
       {},
       "",
       {"photo.jpg"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = photo_beside(c.name, c.make);
    const auto folder = add_folder(root.string());
    std::vector<std::int64_t> ids;
    for (const std::string& name : c.images)
      ids.push_back(add_image(folder, (root / name).string()));
    for (const std::string& name : c.videos) seed_video(folder, (root / name).string());
    const auto rows = [&] {
      return scalar("SELECT COUNT(*) FROM images WHERE folder_id = " + std::to_string(folder));
    };

    auto deleted = delete_image(ids.front());
    if (!c.refused_for.empty()) {
      ASSERT_FALSE(deleted.has_value());
      EXPECT_EQ(deleted.error(), refusal((root / c.refused_for).string(), c.same_entry));
      EXPECT_EQ(rows(), std::int64_t(c.images.size()));
    } else {
      ASSERT_TRUE(deleted.has_value()) << deleted.error().display_message;
      EXPECT_EQ(rows(), std::int64_t(c.images.size()) - 1);
    }
    for (const std::string& name : c.images) {
      const bool gone = std::ranges::find(c.gone, name) != c.gone.end();
      EXPECT_EQ(fs::exists(fs::symlink_status(root / name)), !gone) << name;
      // Every remaining row still shows its picture: nothing dangles.
      if (gone) continue;
      EXPECT_TRUE(fs::exists(root / name)) << name << " dangles";
    }
  }
}

// A photo edited after it was catalogued: its row gets the new hash (and the
// new inode an editor's rewrite gives it), while a row that reaches it
// through a link keeps the old ones until that row is looked at again. The
// rows are written by the indexing handlers, as the scans and the watcher
// write them. A delete must still find every row that would lose its
// picture; a hard link edited in place is still another name of its own.
TEST_F(ImageCommandsTest, DeleteFindsRowsThatReachTheFileAfterItsContentChanged) {
  namespace fs = std::filesystem;
  struct Case {
    std::string name;
    std::function<void(const fs::path& root)> make;  // beside a real photo.jpg
    std::vector<std::string> images;                 // rows, indexed in this order
    std::string edited;                              // rewritten, its row updated
    bool in_place = false;                           // else a new file renamed over it
    std::string deleted;
    std::string refused_for;  // the other path named, or empty: allowed
    bool same_entry = false;
  };
  const std::vector<Case> cases = {
      {"the edited target of a catalogued link",
       [](const fs::path& root) { fs::create_symlink("photo.jpg", root / "L.jpg"); },
       {"photo.jpg", "L.jpg"},
       "photo.jpg",
       false,
       "photo.jpg",
       "L.jpg"},
      {"the target of a catalogued link, edited in place",
       [](const fs::path& root) { fs::create_symlink("photo.jpg", root / "L.jpg"); },
       {"photo.jpg", "L.jpg"},
       "photo.jpg",
       true,
       "photo.jpg",
       "L.jpg"},
      {"an edited file seen through a linked directory",
       linked_folder,
       {"real/photo.jpg", "alias/photo.jpg"},
       "real/photo.jpg",
       false,
       "real/photo.jpg",
       "alias/photo.jpg",
       true},
      {"the same, deleted from the link's side after its row was updated",
       linked_folder,
       {"real/photo.jpg", "alias/photo.jpg"},
       "alias/photo.jpg",
       false,
       "alias/photo.jpg",
       "real/photo.jpg",
       true},
      {"a link that another catalogued link goes through, its target edited",
       link_chain,
       {"photo.jpg", "b.jpg", "c.jpg"},
       "photo.jpg",
       false,
       "b.jpg",
       "c.jpg"},
      {"one name of a hard link edited in place: the other keeps the picture",
       [](const fs::path& root) { fs::create_hard_link(root / "photo.jpg", root / "copy.jpg"); },
       {"photo.jpg", "copy.jpg"},
       "photo.jpg",
       true,
       "photo.jpg",
       ""},
  };
  const auto keep_vector = [](const Image&) -> Result<std::optional<std::vector<float>>> {
    return std::nullopt;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = photo_beside(c.name, c.make);
    const auto folder = add_folder(root.string());
    for (const std::string& name : c.images) {
      ASSERT_TRUE(process_new_image_file((root / name).string(), folder, "", false, 1920));
    }
    // The edit: other pixels, written in place or (as editors save) to a new
    // file that replaces the old name.
    const fs::path edited = root / c.edited;
    const fs::path picture = write_image("edited.jpg", 6, 8);
    if (c.in_place) {
      fs::copy_file(picture, edited, fs::copy_options::overwrite_existing);
    } else {
      const fs::path real = fs::canonical(edited);
      fs::copy_file(picture, real.string() + ".new");
      fs::rename(real.string() + ".new", real);
    }
    const Image before = find_image_by_path(edited.string(), folder).value().value();
    ASSERT_TRUE(process_changed_image_file(folder, "", before, false, 1920, keep_vector));
    ASSERT_NE(find_image_by_path(edited.string(), folder).value()->hash, before.hash);

    const fs::path deleted = root / c.deleted;
    auto result = delete_image(find_image_by_path(deleted.string(), folder).value()->id);
    const auto rows = [&] {
      return scalar("SELECT COUNT(*) FROM images WHERE folder_id = " + std::to_string(folder));
    };
    if (c.refused_for.empty()) {
      ASSERT_TRUE(result.has_value()) << result.error().display_message;
      EXPECT_EQ(rows(), std::int64_t(c.images.size()) - 1);
      EXPECT_FALSE(fs::exists(fs::symlink_status(deleted)));
    } else {
      ASSERT_FALSE(result.has_value()) << "the delete unlinked " << deleted;
      EXPECT_EQ(result.error(), refusal((root / c.refused_for).string(), c.same_entry));
      EXPECT_EQ(rows(), std::int64_t(c.images.size()));
    }
    // Every remaining row still shows its picture: nothing dangles.
    for (const std::string& name : c.images) {
      if (!c.refused_for.empty() || name != c.deleted) {
        EXPECT_TRUE(fs::exists(root / name)) << name << " dangles";
      }
    }
  }
}

// Another row whose path cannot be looked at (here a folder made into a
// link to itself after it was catalogued: ELOOP) is never taken for the same
// file, or one such path would block every delete in the catalogue. A row of
// other content is not looked at at all; one with this file's hash is, and
// the failure is logged once.
TEST_F(ImageCommandsTest, AnotherRowThatCannotBeLookedAtBlocksNoDelete) {
  namespace fs = std::filesystem;
  struct Case {
    std::string name;
    std::string other_hash;  // the stored hash of loopdir/q.jpg; solo.jpg has "solo"
    std::size_t warnings;    // lines naming loopdir/q.jpg
  };
  const std::vector<Case> cases = {
      {"other content", "q", 0},
      {"the same content", "solo", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = library() / c.name;
    fs::create_directories(root / "lone");
    fs::create_directories(root / "loopdir");
    const fs::path solo = root / "lone" / "solo.jpg";
    fs::copy_file(write_image("photo.jpg", 8, 6), solo);
    fs::copy_file(solo, root / "loopdir" / "q.jpg");
    const auto folder = add_folder(root.string());
    const std::string q = (root / "loopdir" / "q.jpg").string();
    add_image(folder, q, 0, c.other_hash);
    const auto id = add_image(folder, solo.string(), 0, "solo");
    fs::rename(root / "loopdir", root / "loopdir.real");
    fs::create_directory_symlink("loopdir", root / "loopdir");

    ::testing::internal::CaptureStdout();
    auto deleted = delete_image(id);
    const std::string log = ::testing::internal::GetCapturedStdout();
    ASSERT_TRUE(deleted.has_value()) << deleted.error().display_message;
    EXPECT_FALSE(fs::exists(solo));
    EXPECT_EQ(scalar("SELECT COUNT(*) FROM images WHERE folder_id = " + std::to_string(folder)), 1);
    std::size_t warnings = 0;
    for (std::size_t at = log.find("Could not look at " + q); at != std::string::npos;
         at = log.find("Could not look at " + q, at + 1)) {
      ++warnings;
    }
    EXPECT_EQ(warnings, c.warnings) << log;
  }
}

TEST_F(ImageCommandsTest, ClipboardGetsRgbaAtMost1280ASide) {
  struct Written {
    std::uint32_t width = 0, height = 0;
    std::size_t bytes = 0;
    int alpha = -1;
  } written;
  const ClipboardImageWriter writer = [&](std::span<const std::uint8_t> rgba, std::uint32_t w,
                                          std::uint32_t h) -> std::expected<void, std::string> {
    written = {w, h, rgba.size(), rgba[3]};
    return {};
  };
  const struct {
    const char* name;
    std::uint32_t width, height;
    std::uint8_t channels;
    codec::Size copied;
  } cases[] = {
      {"big.png", 2000, 1000, 3, {1280, 640}},
      {"small.png", 800, 600, 4, {800, 600}},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(copy_image_to_clipboard(write_image(c.name, c.width, c.height, c.channels), writer)
                    .has_value());
    EXPECT_EQ((codec::Size{written.width, written.height}), c.copied) << c.name;
    EXPECT_EQ(written.bytes, std::size_t{c.copied.width} * c.copied.height * 4) << c.name;
  }
  EXPECT_EQ(written.alpha, 150);  // the pattern's alpha at (0, 0), kept
}

TEST_F(ImageCommandsTest, ClipboardFailures) {
  const ClipboardImageWriter refusing = [](std::span<const std::uint8_t>, std::uint32_t,
                                           std::uint32_t) -> std::expected<void, std::string> {
    return std::unexpected("no display");
  };
  EXPECT_EQ(
      copy_image_to_clipboard(write_image("a.png", 4, 4), refusing).error(),
      (Error{"copy_image_to_clipboard", "Could not copy image to clipboard", "Please try again"}));
  bool called = false;
  const ClipboardImageWriter watching = [&](std::span<const std::uint8_t>, std::uint32_t,
                                            std::uint32_t) -> std::expected<void, std::string> {
    called = true;
    return {};
  };
  test::write_file(library() / "bad.png", {'x'});
  EXPECT_EQ(copy_image_to_clipboard((library() / "bad.png").string(), watching).error().method_name,
            "read_image");
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace quillory
