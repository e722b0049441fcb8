// Folders reached only as real directories, and trees removed without
// following a link, on real files and links.
#include "media/real_directory.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "platform/image_codec/fixtures.h"
#include "support/temp_dir.h"

namespace quillory {
namespace {

namespace fs = std::filesystem;

TEST(RealDirectoryTest, OnlyARealDirectoryOpens) {
  test::TempDir root, elsewhere;
  fs::create_directory(root / "real");
  fs::create_directory_symlink(elsewhere.path(), root / "link");
  test::write_file(root / "file", {1});
  ::mkfifo((root / "fifo").c_str(), 0600);
  auto parent = open_directory(root.path());
  ASSERT_TRUE(parent.has_value());

  // Each name exists beforehand. The link must fail although it points to a real directory, and a
  // plain blocking read-only open of the fifo would wait for a writer, so its type has to be
  // refused by the open itself.
  const struct {
    const char* name;
    int error;  // 0: opens
  } cases[] = {{"real", 0}, {"link", ELOOP}, {"file", ENOTDIR}, {"fifo", ENOTDIR}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto opened = open_real_subdirectory(parent->get(), c.name);
    // "real" is already there, and making it must succeed just as opening does; the others must
    // give the same code as opening.
    auto made = make_real_subdirectory(parent->get(), c.name);
    if (c.error == 0) {
      EXPECT_TRUE(opened.has_value() && made.has_value());
      continue;
    }
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().code, c.error);
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error().code, c.error);
  }
  // Asking for "link" created nothing in the directory it points to.
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));
  // The temporary result lives until the end of this statement, so the descriptor is still open
  // while directory_path uses it.
  auto named = directory_path(open_real_subdirectory(parent->get(), "real")->get());
  ASSERT_TRUE(named.has_value());
  // The expected side is resolved, since the temporary directory's own path may run through a
  // link.
  EXPECT_EQ(*named, fs::canonical(root / "real"));
}

TEST(RealDirectoryTest, RemovingATreeLeavesWhatItsLinksPointTo) {
  test::TempDir root, elsewhere;
  test::write_file(elsewhere / "precious.txt", {7});
  fs::create_directories(root / "tree" / "a" / "b");
  test::write_file(root / "tree" / "a" / "b" / "x.jpg", {1});
  test::write_file(root / "tree" / "top.jpg", {1});
  fs::create_directory_symlink(elsewhere.path(), root / "tree" / "a" / "to-dir");
  fs::create_symlink(elsewhere / "precious.txt", root / "tree" / "to-file");
  // The target never exists, so a removal that looked through the link would take it for missing
  // and could not empty the tree.
  fs::create_symlink(root / "tree" / "gone", root / "tree" / "dangling");
  auto parent = open_directory(root.path());
  ASSERT_TRUE(parent.has_value());

  ASSERT_TRUE(remove_tree_at(parent->get(), "tree").has_value());
  EXPECT_TRUE(fs::is_empty(root.path()));
  EXPECT_EQ(test::read_file(elsewhere / "precious.txt"), (test::ByteVector{7}));

  // A link standing where the tree was is refused, and what it points to
  // stays.
  fs::create_directory_symlink(elsewhere.path(), root / "tree");
  auto refused = remove_tree_at(parent->get(), "tree");
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().code, ELOOP);
  EXPECT_TRUE(fs::exists(elsewhere / "precious.txt"));
}

}  // namespace
}  // namespace quillory
