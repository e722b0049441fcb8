// Exports: the folder name, what a re-export replaces and what it never
// touches, member selection, failures, and the opener.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <string_view>

#include "collections/collections.h"
#include "collections/collections_fixture.h"
#include "collections/detail/export_job.h"
#include "support/waits.h"
#include "watermarks/watermarks.h"

namespace quillory {
namespace {

namespace fs = std::filesystem;
using test::CollectionsDbTest;
using test::read_file;

// Writes a file, creating its parent directories.
void write_file(const fs::path& path, const test::ByteVector& bytes) {
  fs::create_directories(path.parent_path());
  test::write_file(path, bytes);
}

TEST(ExportNameTest, NameBecomesOneSafeComponent) {
  const struct {
    std::string name;
    std::string expected;
  } cases[] = {
      {"Trips", "Trips"},
      {"Trips/2024", "Trips_2024"},
      {"", "_"},
      {".", "_"},
      {"..", "_"},
      {"/", "_"},
      {"../..", ".._.."},
      {std::string("a\0b", 3), "a_b"},
      {std::string("\0", 1), "_"},
      // Control characters are the user's to choose; only NUL cannot be kept.
      {"tab\there\nline\x7f\x01", "tab\there\nline\x7f\x01"},
      {"...", "..."},
      {"Été 2024", "Été 2024"},
  };
  for (const auto& c : cases) EXPECT_EQ(export_component_name(c.name), c.expected) << c.name;
}

class ExportTest : public CollectionsDbTest {
 protected:
  void SetUp() override {
    CollectionsDbTest::SetUp();
    // A fake opener first on the search path: it records its arguments.
    const fs::path opener = bin_.path() / "xdg-open";
    std::ofstream(opener) << "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" << opened_.string()
                          << ".tmp' && mv '" << opened_.string() << ".tmp' '" << opened_.string()
                          << "'\n";
    fs::permissions(opener, fs::perms::owner_all);
    old_path_ = getenv("PATH") ? getenv("PATH") : "";
    setenv("PATH", (bin_.path().string() + ":" + old_path_).c_str(), 1);
  }
  void TearDown() override { setenv("PATH", old_path_.c_str(), 1); }

  // A member file in the library with its row.
  std::int64_t image_file(const std::string& relative, std::uint8_t channels = 3) {
    const fs::path path = library() / relative;
    fs::create_directories(path.parent_path());
    const auto raster = test::pattern_image(24, 16, channels);
    const auto extension = path.extension().string();
    auto bytes = extension == ".png"    ? codec::encode_png(raster)
                 : extension == ".webp" ? codec::encode_webp_lossless(raster)
                                        : codec::encode_jpeg(raster, 90);
    EXPECT_TRUE(bytes.has_value());
    write_file(path, *bytes);
    return add_image(path.string());
  }
  std::int64_t video_file(const std::string& relative) {
    write_file(library() / relative, {1, 2, 3, 4});
    return add_video((library() / relative).string());
  }
  std::int64_t collection_of(const std::string& name, const std::vector<std::int64_t>& images) {
    const auto id = add_collection(name);
    for (const auto image : images) EXPECT_TRUE(add_image_to_collection(id, image));
    return id;
  }

  // A stored design: an opaque "Q" of the given size.
  static Result<Watermark> text_design(double size_percent) {
    CreateWatermarkInput input;
    input.name = "mark";
    input.watermark_type = WatermarkType::text;
    input.text_content = "Q";
    input.size_percent = size_percent;
    input.opacity = 100.0;
    return create_watermark(input);
  }

  fs::path exported(const std::string& component) const {
    return library() / "_collections" / component;
  }

  // The file names in a directory, sorted.
  static std::vector<std::string> listing(const fs::path& dir) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // What the fake opener was given; waits for the detached launcher to
  // write it (bounded, so a missing call fails instead of hanging).
  std::string opened_argument() {
    if (!test::eventually([&] { return fs::exists(opened_); })) return "";
    std::string line;
    std::getline(std::ifstream(opened_) >> std::ws, line);
    return line;
  }

  test::TempDir bin_;
  fs::path opened_ = bin_.path() / "opened.txt";
  std::string old_path_;
};

TEST_F(ExportTest, CopiesMembersAndOpensTheFolder) {
  const auto jpg = image_file("a/IMG_1.jpg");
  const auto png = image_file("b/c/pic.png");
  const auto collection = collection_of("Trips/2024", {jpg, png});
  ASSERT_TRUE(add_video_to_collection(collection, video_file("clip.mp4")));
  fs::permissions(library() / "a/IMG_1.jpg", fs::perms::owner_read | fs::perms::owner_write);

  const auto done = materialize_collection(collection, std::nullopt);
  ASSERT_TRUE(done.has_value()) << done.error().text();

  const fs::path target = exported("Trips_2024");
  EXPECT_EQ(listing(target), (std::vector<std::string>{"IMG_1.jpg", "clip.mp4", "pic.png"}));
  EXPECT_EQ(read_file(target / "IMG_1.jpg"), read_file(library() / "a/IMG_1.jpg"));
  EXPECT_EQ(read_file(target / "clip.mp4"), (test::ByteVector{1, 2, 3, 4}));
  EXPECT_EQ(fs::status(target / "IMG_1.jpg").permissions(),
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(opened_argument(), fs::canonical(target).string());
}

// Members sharing a file name (two camera folders both holding
// IMG_0001.jpg) are all exported: the member with the lower id keeps the
// name, a later one takes the next free "name (n).ext" that no member holds
// as its own name. Names that do not clash, including ones that differ only
// in case, stay exactly as they are, and a second export gives the same
// names. Each member's bytes differ, so a file under the wrong name shows.
TEST_F(ExportTest, MembersSharingAFileNameAllArriveUnderFreeNames) {
  const struct {
    const char* name;
    std::vector<std::string> images;  // in id order
    std::vector<std::string> videos;
    std::vector<std::string> expected;  // the exported name of each image, then each video
  } cases[] = {
      {"two folders, one name",
       {"trip1/IMG_0001.jpg", "trip2/IMG_0001.jpg"},
       {},
       {"IMG_0001.jpg", "IMG_0001 (2).jpg"}},
      {"three of one name, and a name differing only in case",
       {"a/x.jpg", "b/x.jpg", "c/X.jpg", "d/x.jpg"},
       {},
       {"x.jpg", "x (2).jpg", "X.jpg", "x (3).jpg"}},
      {"a member's own numbered name is never taken from it",
       {"a/p.jpg", "b/p.jpg", "c/p (2).jpg"},
       {},
       {"p.jpg", "p (3).jpg", "p (2).jpg"}},
      {"videos too, and names without an extension",
       {"a/README", "b/README"},
       {"a/clip.mp4", "b/clip.mp4"},
       {"README", "README (2)", "clip.mp4", "clip (2).mp4"}},
  };
  std::uint8_t byte = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto collection = add_collection(c.name);
    std::map<std::string, test::ByteVector> expected;  // exported name -> the member's bytes
    auto expected_name = c.expected.begin();
    for (const auto& relative : c.images) {
      write_file(library() / c.name / relative, {++byte});
      const auto id = add_image((library() / c.name / relative).string());
      ASSERT_TRUE(add_image_to_collection(collection, id));
      expected[*expected_name++] = {byte};
    }
    for (const auto& relative : c.videos) {
      write_file(library() / c.name / relative, {++byte});
      const auto id = add_video((library() / c.name / relative).string());
      ASSERT_TRUE(add_video_to_collection(collection, id));
      expected[*expected_name++] = {byte};
    }
    for (int run = 0; run < 2; ++run) {
      const auto done = materialize_collection(collection, std::nullopt);
      ASSERT_TRUE(done.has_value()) << done.error().text();
      std::map<std::string, test::ByteVector> written;
      for (const auto& name : listing(exported(c.name))) {
        written[name] = read_file(exported(c.name) / name);
      }
      EXPECT_EQ(written, expected) << "run " << run;
    }
  }
}

// A group's rows come in the order of its listing index (manual members
// first), not by image id; the member with the lower id still keeps the
// name, and a watermarked export names its files the same way.
TEST_F(ExportTest, GroupAndWatermarkedExportsNameClashesByMemberId) {
  auto design = text_design(40.0);
  ASSERT_TRUE(design.has_value()) << design.error().text();
  // Widths tell the two pictures apart after re-encoding.
  const fs::path first = library() / "trip1" / "IMG.png";
  const fs::path second = library() / "trip2" / "IMG.png";
  write_file(first, codec::encode_png(test::pattern_image(30, 16, 3)).value());
  write_file(second, codec::encode_png(test::pattern_image(40, 16, 3)).value());
  const auto automatic = add_image(first.string());
  const auto manual = add_image(second.string());
  sql("INSERT INTO groups (name, folder_id) VALUES ('Trips', " + std::to_string(folder_) + ")");
  const auto group = scalar("SELECT MAX(id) FROM groups");
  sql("INSERT INTO group_images (group_id, image_id, added_manually, is_removed) VALUES (" +
      std::to_string(group) + ", " + std::to_string(automatic) + ", 0, 0), (" +
      std::to_string(group) + ", " + std::to_string(manual) + ", 1, 0)");

  const fs::path target = library() / "_groups" / "Trips";
  const std::optional<std::int64_t> marks[] = {std::nullopt, design->id};
  for (const auto& mark : marks) {
    SCOPED_TRACE(mark ? "watermarked" : "copied");
    const auto done = materialize_group(group, mark);
    ASSERT_TRUE(done.has_value()) << done.error().text();
    EXPECT_EQ(listing(target), (std::vector<std::string>{"IMG (2).png", "IMG.png"}));
    const auto width = [&](const char* name) {
      auto decoded = codec::decode_image_file(target / name, codec::ImageFormat::png);
      return decoded ? decoded->width : 0;
    };
    EXPECT_EQ(width("IMG.png"), 30);
    EXPECT_EQ(width("IMG (2).png"), 40);
  }
}

TEST_F(ExportTest, ReExportReplacesThePreviousFolderOnly) {
  const auto first = image_file("one.jpg");
  const auto second = image_file("two.jpg");
  const auto collection = collection_of("Album", {first});
  ASSERT_TRUE(materialize_collection(collection, std::nullopt));
  write_file(exported("Album") / "user-note.txt", {7});
  write_file(exported("Sibling") / "keep.txt", {7});

  ASSERT_TRUE(delete_image_from_collection(collection, first));
  ASSERT_TRUE(add_image_to_collection(collection, second));
  ASSERT_TRUE(materialize_collection(collection, std::nullopt));
  EXPECT_EQ(listing(exported("Album")), std::vector<std::string>{"two.jpg"});
  EXPECT_EQ(listing(exported("Sibling")), std::vector<std::string>{"keep.txt"});
}

TEST_F(ExportTest, OddNamesStayInsideTheSideFolder) {
  const auto image = image_file("x.jpg");
  write_file(library() / "_collections" / "Sibling" / "keep.txt", {7});
  write_file(library() / "outside.txt", {7});
  for (const std::string& name : {std::string(""), std::string("."), std::string(".."),
                                  std::string("\0", 1), std::string("../..")}) {
    const auto collection = collection_of(name, {image});
    const auto done = materialize_collection(collection, std::nullopt);
    ASSERT_TRUE(done.has_value()) << done.error().text();
    EXPECT_TRUE(fs::exists(exported(export_component_name(name)) / "x.jpg"));
  }
  EXPECT_EQ(listing(library() / "_collections"),
            (std::vector<std::string>{".._..", "Sibling", "_"}));
  EXPECT_EQ(listing(library() / "_collections" / "Sibling"), std::vector<std::string>{"keep.txt"});
  EXPECT_TRUE(fs::exists(library() / "outside.txt"));
  EXPECT_TRUE(fs::exists(library() / "x.jpg"));
}

TEST_F(ExportTest, WhatStandsAtTheTargetDecidesWhatIsRemoved) {
  const auto image = image_file("x.jpg");
  test::TempDir elsewhere;
  write_file(elsewhere.path() / "precious.txt", {7});

  // A regular file is left alone and reported.
  write_file(exported("File"), {9});
  const auto on_file = materialize_collection(collection_of("File", {image}), std::nullopt);
  ASSERT_FALSE(on_file);
  EXPECT_EQ(on_file.error(),
            (Error{"materialize_collection", "Unable to remove old collection folder",
                   std::string(kActionRetryOrRestart)}));
  EXPECT_EQ(read_file(exported("File")), test::ByteVector{9});

  // A symbolic link is removed as a link; what it pointed to stays.
  fs::create_directory_symlink(elsewhere.path(), exported("Link"));
  ASSERT_TRUE(materialize_collection(collection_of("Link", {image}), std::nullopt));
  EXPECT_FALSE(fs::is_symlink(exported("Link")));
  EXPECT_EQ(listing(exported("Link")), std::vector<std::string>{"x.jpg"});
  EXPECT_EQ(listing(elsewhere.path()), std::vector<std::string>{"precious.txt"});

  // A target that is or holds a library folder is refused and kept, and the
  // user is told why.
  const struct {
    const char* collection;
    fs::path other_library;
  } on_libraries[] = {
      {"Nested", exported("Nested") / "photos"},
      {"Library", exported("Library")},
  };
  for (const auto& [name, other_library] : on_libraries) {
    SCOPED_TRACE(name);
    fs::create_directories(other_library);
    write_file(other_library / "p.jpg", {5});
    add_folder(other_library.string());
    const auto on_library = materialize_collection(collection_of(name, {image}), std::nullopt);
    ASSERT_FALSE(on_library);
    EXPECT_EQ(on_library.error(),
              (Error{"materialize_collection",
                     "The collection's export folder is a library folder or holds one, so it "
                     "cannot be replaced",
                     "Please remove that folder from the library and try again"}));
    EXPECT_EQ(listing(other_library), std::vector<std::string>{"p.jpg"});
  }
  EXPECT_EQ(opened_argument(), fs::canonical(exported("Link")).string())
      << "only the complete export was opened";
}

// A side folder that is a symbolic link would make the export clear
// whatever folder of the same name lies where it points: the library's own
// 2023 folder, the user's folder on another disk, or /home. The export stops
// before anything is touched.
TEST_F(ExportTest, ALinkedSideFolderStopsTheExportUntouched) {
  test::TempDir drive;
  const auto holiday = image_file("2023/holiday1.jpg");
  write_file(library() / "2023" / "holiday2.jpg", {2});
  write_file(drive.path() / "2023" / "precious.txt", {7});
  write_file(drive.path() / "home" / "precious.txt", {7});
  sql("INSERT INTO groups (name, folder_id) VALUES ('home', " + std::to_string(folder_) + ")");
  const auto group = scalar("SELECT MAX(id) FROM groups");
  sql("INSERT INTO group_images (group_id, image_id, added_manually, is_removed) VALUES (" +
      std::to_string(group) + ", " + std::to_string(holiday) + ", 1, 0)");
  const auto collection = collection_of("2023", {holiday});

  const struct {
    const char* name;
    const char* side;
    fs::path points_to;
    std::function<Status()> run;
    Error expected;
  } cases[] = {
      {"collections link to the library itself",
       "_collections",
       ".",
       [&] { return materialize_collection(collection, std::nullopt); },
       {"materialize_collection", "Unable to create collection folder",
        std::string(kActionRetryOrRestart)}},
      {"collections link to another disk",
       "_collections",
       drive.path(),
       [&] { return materialize_collection(collection, std::nullopt); },
       {"materialize_collection", "Unable to create collection folder",
        std::string(kActionRetryOrRestart)}},
      {"groups link to another disk",
       "_groups",
       drive.path(),
       [&] { return materialize_group(group, std::nullopt); },
       {"materialize_group", "Unable to create group folder", std::string(kActionRetryOrRestart)}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_symlink(c.points_to, library() / c.side);
    const auto done = c.run();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), c.expected);
    EXPECT_EQ(listing(library() / "2023"),
              (std::vector<std::string>{"holiday1.jpg", "holiday2.jpg"}));
    EXPECT_EQ(listing(drive.path()), (std::vector<std::string>{"2023", "home"}));
    EXPECT_EQ(listing(drive.path() / "2023"), std::vector<std::string>{"precious.txt"});
    EXPECT_EQ(listing(drive.path() / "home"), std::vector<std::string>{"precious.txt"});
    EXPECT_TRUE(fs::is_symlink(library() / c.side));
    fs::remove(library() / c.side);
  }
  EXPECT_FALSE(fs::exists(opened_));
}

// A folder is swapped for a link to another disk while the export writes
// (here from inside the watermark step): what is written still goes into
// the folder the export made, never through the link.
// The previous export (at the target) or the folder the new one is built in
// (the only hidden folder beside it) swapped for a link while the export
// writes: nothing is written through the link, and a link never stands in
// for the export.
TEST_F(ExportTest, AFolderSwappedForALinkMidwayIsNotWrittenThrough) {
  for (const bool staging : {false, true}) {
    SCOPED_TRACE(staging ? "staging folder" : "target");
    test::TempDir drive;
    write_file(drive.path() / "precious.txt", {7});
    const std::string name = staging ? "Staged" : "Album";
    const auto collection = collection_of(name, {image_file("x.png")});
    ASSERT_TRUE(materialize_collection(collection, std::nullopt));
    const fs::path target = exported(name);
    const fs::path moved = library() / "_collections" / (name + ".moved");
    const collections_detail::ImageMark swap = [&](const codec::RasterImage& image) {
      fs::path swapped = target;
      for (const auto& entry : fs::directory_iterator(library() / "_collections")) {
        if (staging && entry.path().filename().string().starts_with(".")) swapped = entry.path();
      }
      fs::rename(swapped, moved);
      fs::create_directory_symlink(drive.path(), swapped);
      return Result<codec::RasterImage>(image);
    };
    const auto done =
        collections_detail::materialize_to_folder(ExportKind::collection, collection, swap);
    EXPECT_EQ(listing(drive.path()), std::vector<std::string>{"precious.txt"});
    EXPECT_EQ(listing(moved), std::vector<std::string>{"x.png"});
    EXPECT_FALSE(fs::is_symlink(target));
    if (staging) {
      ASSERT_FALSE(done.has_value());
      EXPECT_EQ(done.error().display_message, "Unable to create collection folder");
      EXPECT_EQ(listing(target), std::vector<std::string>{"x.png"});
    } else {
      ASSERT_TRUE(done.has_value()) << done.error().text();
    }
  }
}

// A folder name holds at most 255 bytes: 85 three-byte characters export,
// 86 are refused as too long, before anything is made or removed.
TEST_F(ExportTest, ANameTooLongForAFolderIsRefusedBeforeAnythingIsTouched) {
  const auto image = image_file("x.jpg");
  std::string fits, too_long;
  for (int i = 0; i < 85; ++i) fits += "写";
  too_long = fits + "写";
  ASSERT_EQ(fits.size(), 255u);

  const auto refused = materialize_collection(collection_of(too_long, {image}), std::nullopt);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(),
            (Error{"materialize_collection", "The collection name is too long to be a folder name",
                   "Please use a shorter name"}));
  EXPECT_FALSE(fs::exists(library() / "_collections"));

  const auto done = materialize_collection(collection_of(fits, {image}), std::nullopt);
  ASSERT_TRUE(done.has_value()) << done.error().text();
  EXPECT_EQ(listing(exported(fits)), std::vector<std::string>{"x.jpg"});
}

// A library folder whose disk is not mounted is not there: its path must not
// be made again (the export would land on the disk beneath, and the folder
// would look present to everything after). Both exports refuse, say why and
// touch nothing.
TEST_F(ExportTest, AMissingLibraryFolderIsNeverMadeAgain) {
  const fs::path unmounted = library() / "media" / "usb";
  const auto missing_folder = add_folder(unmounted.string());
  const auto image = add_image((unmounted / "x.jpg").string(), 0, missing_folder);
  sql("INSERT INTO collections (name, folder_id) VALUES ('Album', " +
      std::to_string(missing_folder) + ")");
  const auto collection = scalar("SELECT MAX(id) FROM collections");
  ASSERT_TRUE(add_image_to_collection(collection, image));
  sql("INSERT INTO groups (name, folder_id) VALUES ('Beach', " + std::to_string(missing_folder) +
      ")");
  const auto group = scalar("SELECT MAX(id) FROM groups");
  sql("INSERT INTO group_images (group_id, image_id, added_manually, is_removed) VALUES (" +
      std::to_string(group) + ", " + std::to_string(image) + ", 1, 0)");

  const struct {
    const char* name;
    std::function<Status()> run;
    Error expected;
  } cases[] = {
      {"collection",
       [&] { return materialize_collection(collection, std::nullopt); },
       {"materialize_collection", "The library folder of this collection could not be found",
        "Please check that its disk is connected and try again"}},
      {"group",
       [&] { return materialize_group(group, std::nullopt); },
       {"materialize_group", "The library folder of this group could not be found",
        "Please check that its disk is connected and try again"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto done = c.run();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), c.expected);
    EXPECT_FALSE(fs::exists(library() / "media"));
  }
  EXPECT_FALSE(fs::exists(opened_));
}

// An export whose member's file is gone fails on that member, names it,
// leaves the previous export exactly as it was, and leaves nothing beside
// it; collections and groups alike.
TEST_F(ExportTest, AMissingMemberLeavesThePreviousExportAndIsNamed) {
  const auto present = image_file("here.jpg");
  const auto later = image_file("later.jpg");
  const fs::path gone = library() / "sub" / "gone.jpg";
  const auto missing = add_image(gone.string());
  sql("INSERT INTO groups (name, folder_id) VALUES ('Beach', " + std::to_string(folder_) + ")");
  const auto group = scalar("SELECT MAX(id) FROM groups");
  const auto add_to_group = [&](std::int64_t image) {
    sql("INSERT INTO group_images (group_id, image_id, added_manually, is_removed) VALUES (" +
        std::to_string(group) + ", " + std::to_string(image) + ", 1, 0)");
  };
  const std::int64_t collection = collection_of("Album", {present});
  add_to_group(present);
  const struct {
    const char* kind;
    fs::path target;
    std::function<Status()> run;
    std::function<void()> add_missing;
    Error expected;
  } cases[] = {
      {"collection",
       exported("Album"),
       [&] { return materialize_collection(collection, std::nullopt); },
       [&] {
         ASSERT_TRUE(add_image_to_collection(collection, missing));
         ASSERT_TRUE(add_image_to_collection(collection, later));
       },
       {"materialize_collection", "The file of a collection member is missing: " + gone.string(),
        "Please restore the file or remove it from the collection, then export again"}},
      {"group",
       library() / "_groups" / "Beach",
       [&] { return materialize_group(group, std::nullopt); },
       [&] {
         add_to_group(missing);
         add_to_group(later);
       },
       {"materialize_group", "The file of a group member is missing: " + gone.string(),
        "Please restore the file or remove it from the group, then export again"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    ASSERT_TRUE(c.run().has_value());
    ASSERT_EQ(opened_argument(), fs::canonical(c.target).string());
    fs::remove(opened_);
    write_file(c.target / "user-note.txt", {7});
    const auto before = read_file(c.target / "here.jpg");

    c.add_missing();
    const auto done = c.run();
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), c.expected);
    EXPECT_EQ(listing(c.target), (std::vector<std::string>{"here.jpg", "user-note.txt"}));
    EXPECT_EQ(read_file(c.target / "here.jpg"), before);
    EXPECT_EQ(listing(c.target.parent_path()),
              std::vector<std::string>{c.target.filename().string()});
    EXPECT_FALSE(fs::exists(opened_));
  }
}

// A member waiting for its file is out of the export as it is out of every
// page: the export succeeds without it instead of naming it missing.
TEST_F(ExportTest, AWaitingMemberIsLeftOutNotMissing) {
  const auto present = image_file("here.jpg");
  const auto waiting_image = add_image((library() / "went.jpg").string());
  const auto video = video_file("clip.mp4");
  const auto waiting_video = add_video((library() / "went.mp4").string());
  sql("UPDATE images SET vanished_at = 1 WHERE id = " + std::to_string(waiting_image));
  sql("UPDATE videos SET vanished_at = 1 WHERE id = " + std::to_string(waiting_video));
  const std::int64_t collection = collection_of("Album", {present, waiting_image});
  ASSERT_TRUE(add_video_to_collection(collection, video));
  ASSERT_TRUE(add_video_to_collection(collection, waiting_video));
  sql("INSERT INTO groups (name, folder_id) VALUES ('Beach', " + std::to_string(folder_) + ")");
  const auto group = scalar("SELECT MAX(id) FROM groups");
  for (const auto image : {present, waiting_image}) {
    sql("INSERT INTO group_images (group_id, image_id, added_manually) VALUES (" +
        std::to_string(group) + ", " + std::to_string(image) + ", 1)");
  }
  const struct {
    const char* kind;
    std::function<Status()> run;
    fs::path target;
    std::vector<std::string> expected;
  } cases[] = {
      {"collection",
       [&] { return materialize_collection(collection, std::nullopt); },
       exported("Album"),
       {"clip.mp4", "here.jpg"}},
      {"group",
       [&] { return materialize_group(group, std::nullopt); },
       library() / "_groups" / "Beach",
       {"here.jpg"}},
  };
  for (const auto& c : cases) {
    const auto done = c.run();
    ASSERT_TRUE(done.has_value()) << c.kind << ": " << done.error().text();
    EXPECT_EQ(listing(c.target), c.expected) << c.kind;
  }
}

TEST_F(ExportTest, GroupExportTakesMembersNotRemovedAndNoVideos) {
  const auto manual = image_file("manual.jpg");
  const auto automatic = image_file("auto.png");
  const auto removed = image_file("removed.jpg");
  sql("INSERT INTO groups (name, folder_id) VALUES ('Beach', " + std::to_string(folder_) + ")");
  const auto group = scalar("SELECT MAX(id) FROM groups");
  sql("INSERT INTO group_images (group_id, image_id, added_manually, is_removed) VALUES (" +
      std::to_string(group) + ", " + std::to_string(manual) + ", 1, 0), (" + std::to_string(group) +
      ", " + std::to_string(automatic) + ", 0, 0), (" + std::to_string(group) + ", " +
      std::to_string(removed) + ", 1, 1)");
  const auto done = materialize_group(group, std::nullopt);
  ASSERT_TRUE(done.has_value()) << done.error().text();
  EXPECT_EQ(listing(library() / "_groups" / "Beach"),
            (std::vector<std::string>{"auto.png", "manual.jpg"}));
}

TEST_F(ExportTest, AMissingOwnerFailsBeforeWritingAnything) {
  const struct {
    const char* name;
    Status result;
    const char* method;
  } cases[] = {
      {"collection", materialize_collection(999, std::nullopt), "materialize_collection"},
      {"ungrouped pseudo-group", materialize_group(-1, std::nullopt), "materialize_group"},
  };
  for (const auto& c : cases) {
    ASSERT_FALSE(c.result) << c.name;
    EXPECT_EQ(c.result.error(), (Error{c.method, "Export failed", "Please try again"})) << c.name;
  }
  EXPECT_FALSE(fs::exists(library() / "_collections"));
  EXPECT_FALSE(fs::exists(library() / "_groups"));
}

// A grey 20000 x 20000 PNG is 400 MB decoded and 1.6 GB more as the RGBA
// copy drawn on: refused before either is allocated.
TEST_F(ExportTest, WatermarkedExportRefusesAPictureWhoseCopyPassesTheBudget) {
  auto design = text_design(1.0);
  ASSERT_TRUE(design.has_value()) << design.error().text();
  write_file(library() / "grey.png", test::write_black_grey_png(20000, 20000));
  const auto collection = collection_of("Grey", {add_image((library() / "grey.png").string())});
  const auto done = materialize_collection(collection, design->id);
  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error(), (Error{"materialize_collection", "Unable to open image for watermarking",
                                 "Please try again"}));
  EXPECT_FALSE(fs::exists(exported("Grey") / "grey.png"));
}

TEST_F(ExportTest, WatermarkedCopiesKeepTheirFormatAndVideosStayCopies) {
  auto design = text_design(50.0);
  ASSERT_TRUE(design.has_value()) << design.error().text();

  const auto jpg = image_file("a.JPG");
  const auto png = image_file("b.png", 4);
  const auto webp = image_file("c.webp", 4);
  const auto collection = collection_of("Marked", {jpg, png, webp});
  ASSERT_TRUE(add_video_to_collection(collection, video_file("clip.mp4")));
  const auto done = materialize_collection(collection, design->id);
  ASSERT_TRUE(done.has_value()) << done.error().text();

  const struct {
    const char* file;
    codec::ImageFormat format;
    bool lossless;
  } cases[] = {
      {"a.JPG", codec::ImageFormat::jpeg, false},
      {"b.png", codec::ImageFormat::png, true},
      {"c.webp", codec::ImageFormat::webp, true},
  };
  for (const auto& c : cases) {
    auto source = codec::decode_image_file(library() / c.file, c.format);
    auto written = codec::decode_image_file(exported("Marked") / c.file, c.format);
    ASSERT_TRUE(source && written) << c.file;
    EXPECT_EQ(written->width, source->width) << c.file;
    EXPECT_EQ(written->height, source->height) << c.file;
    if (!c.lossless) continue;
    // Exactly the design drawn on the source, flattened to opaque RGB.
    auto expected = apply_watermark(*source, *design);
    ASSERT_TRUE(expected.has_value());
    EXPECT_EQ(codec::to_rgb8(*written).samples, codec::to_rgb8(std::move(*expected)).samples)
        << c.file;
    EXPECT_NE(codec::to_rgb8(*written).samples, codec::to_rgb8(*source).samples) << c.file;
  }
  auto png_written =
      codec::decode_image_file(exported("Marked") / "b.png", codec::ImageFormat::png);
  ASSERT_TRUE(png_written.has_value());
  EXPECT_EQ(png_written->channels, 3) << "transparency is dropped";
  EXPECT_EQ(read_file(exported("Marked") / "clip.mp4"), (test::ByteVector{1, 2, 3, 4}));
}

// Over the pixels where `marked` differs clearly from `plain` (the mark's
// strokes), the mean absolute difference of `image` from each of the two.
std::pair<double, double> distances_on_the_mark(const codec::RasterImage& image,
                                                const codec::RasterImage& marked,
                                                const codec::RasterImage& plain) {
  const auto x = codec::to_rgb8(image), m = codec::to_rgb8(marked), p = codec::to_rgb8(plain);
  double to_marked = 0, to_plain = 0;
  std::size_t count = 0;
  for (std::size_t i = 0; i + 2 < m.samples.size() && i + 2 < x.samples.size(); i += 3) {
    int change = 0;
    for (int c = 0; c < 3; ++c)
      change = std::max(change, std::abs(m.samples[i + c] - p.samples[i + c]));
    if (change < 60) continue;
    ++count;
    for (int c = 0; c < 3; ++c) {
      to_marked += std::abs(x.samples[i + c] - m.samples[i + c]);
      to_plain += std::abs(x.samples[i + c] - p.samples[i + c]);
    }
  }
  if (count == 0) return {255, 0};
  return {to_marked / (3.0 * count), to_plain / (3.0 * count)};
}

// A watermarked export is re-encoded: the photo the viewer shows upright by
// its EXIF orientation must come out upright in its pixels, with the mark
// drawn on the upright picture and no tag to turn it again. Without a
// watermark the file is copied byte for byte, tag and all.
TEST_F(ExportTest, WatermarkedExportOfATurnedPhotoIsUpright) {
  auto design = text_design(40.0);
  ASSERT_TRUE(design.has_value()) << design.error().text();

  const codec::RasterImage upright = test::quadrant_image(240, 160);
  std::vector<std::int64_t> members;
  for (const int orientation : {3, 6}) {
    const std::string name = "turned" + std::to_string(orientation) + ".jpg";
    write_file(library() / name, test::oriented_jpeg(upright, orientation, 95));
    members.push_back(add_image((library() / name).string()));
  }
  ASSERT_TRUE(materialize_collection(collection_of("Marked", members), design->id).has_value());
  ASSERT_TRUE(materialize_collection(collection_of("Plain", members), std::nullopt).has_value());

  const auto expected = apply_watermark(upright, *design).value();
  for (const int orientation : {3, 6}) {
    const std::string name = "turned" + std::to_string(orientation) + ".jpg";
    SCOPED_TRACE(name);
    const test::ByteVector bytes = read_file(exported("Marked") / name);
    const std::string_view exif = "Exif";
    EXPECT_EQ(std::search(bytes.begin(), bytes.end(), exif.begin(), exif.end()), bytes.end());
    const auto written = codec::decode_image(bytes, codec::ImageFormat::jpeg).value();
    EXPECT_EQ((codec::Size{written.width, written.height}), (codec::Size{240, 160}));
    // The mark is where it is on the upright picture.
    const auto [to_marked, to_plain] = distances_on_the_mark(written, expected, upright);
    EXPECT_LT(to_marked, 25.0);
    EXPECT_GT(to_plain, 50.0);
    EXPECT_EQ(read_file(exported("Plain") / name), read_file(library() / name));
  }
}

TEST_F(ExportTest, AWatermarkWithoutADesignLeavesTheEarlierExport) {
  const auto collection = collection_of("Album", {image_file("x.jpg")});
  ASSERT_TRUE(materialize_collection(collection, std::nullopt));
  write_file(exported("Album") / "user-note.txt", {7});
  const auto done = materialize_collection(collection, 4242);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().method_name, "get_watermark");
  EXPECT_TRUE(fs::exists(exported("Album") / "user-note.txt"));
}

}  // namespace
}  // namespace quillory
