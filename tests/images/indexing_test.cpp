// The per-file handlers: classification, hashing, new/changed/deleted rows
// with their counters, and the cascade of a deletion.
#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <cstdlib>
#include <map>
#include <thread>

#include "core/db.h"
#include "images/images_fixture.h"
#include "images/indexing.h"
#include "images/lookups.h"
#include "images/thumbnails.h"
#include "support/waits.h"

namespace quillory {
namespace {

// Keeps the stored vector: no test reaches for the real AI service.
const ChangedImageVectorSource keep_vectors =
    [](const Image&) -> Result<std::optional<std::vector<float>>> { return std::nullopt; };

using test::ByteVector;
using test::ImagesDbTest;

class ImageIndexingTest : public ImagesDbTest {
 protected:
  void set_mtime(const std::string& path, std::int64_t seconds) {
    const timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  std::vector<float> stored_vector(std::int64_t id) {
    auto connection = initialize_database();
    auto statement = Statement::prepare(*connection, "SELECT vector FROM image_embeddings WHERE id = ?");
    EXPECT_TRUE(statement.has_value());
    EXPECT_TRUE(statement->bind_int64(1, id).has_value());
    EXPECT_TRUE(statement->step().value_or(false));
    return blob_to_vector(statement->column_blob(0));
  }
  std::int64_t count(const std::string& table, const std::string& where) {
    return scalar("SELECT COUNT(*) FROM " + table + " WHERE " + where);
  }
};

TEST_F(ImageIndexingTest, ClassifiesByExtensionAndSideFolderComponent) {
  const auto photos = add_folder("/lib/photos", true);
  const auto plain = add_folder("/lib/plain", false);
  const auto nested = add_folder("/home/u/_groups/pics", true);
  const struct {
    std::int64_t folder;
    const char* path;
    bool image, optimize;
  } cases[] = {
      {photos, "/lib/photos/2020/IMG_1.JPG", true, true},
      {photos, "/lib/photos/a.webp", true, true},
      {photos, "/lib/photos/_collections/trip/IMG_1.jpg", false, true},
      {photos, "/lib/photos/_reimagines/7/x.webp", false, true},
      {photos, "/lib/photos/notes.txt", false, true},
      {photos, "/lib/photos/README", false, true},
      {photos, "/lib/photos/the_original.jpg", true, true},
      {photos, "/lib/photos/my_groups/a.png", true, true},
      {photos, "/lib/photos/_original/a.jpg", true, false},
      {plain, "/lib/plain/a.jpg", true, false},
      {nested, "/home/u/_groups/pics/a.jpeg", true, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(check_image_file(c.path, c.folder).value(), c.image) << c.path;
    EXPECT_EQ(check_to_optimize(c.path, c.folder).value(), c.optimize) << c.path;
  }
  EXPECT_FALSE(check_image_file("/lib/photos/a.jpg", 999).has_value());
}

TEST_F(ImageIndexingTest, HashesRegularFilesOnly) {
  test::write_file(library() / "empty", {});
  test::write_file(library() / "abc", {'a', 'b', 'c'});
  ASSERT_EQ(::mkfifo((library() / "pipe.jpg").c_str(), 0600), 0);
  EXPECT_EQ(calculate_file_hash((library() / "empty").string()).value(),
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(calculate_file_hash((library() / "abc").string()).value(),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  for (const char* name : {"pipe.jpg", "missing.jpg"}) {
    EXPECT_EQ(calculate_file_hash((library() / name).string()).error(),
              (Error{"calculate_file_hash", "Could not access the image file",
                     "Please check if the file exists and is accessible"}))
        << name;
  }
}

TEST_F(ImageIndexingTest, NewImageGetsRowCountAndThumbnailOnce) {
  const auto folder = add_folder(library().string());
  const std::string given = write_image("given.png", 10, 10);
  const std::string computed = write_image("computed.png", 10, 10);
  set_mtime(given, 1600000000);
  ASSERT_TRUE(process_new_image_file(given, folder, "caller-hash", false, 1920).has_value());
  ASSERT_TRUE(process_new_image_file(computed, folder, "", false, 1920).has_value());
  // Not an image of the catalogue: no row, no error.
  ASSERT_TRUE(process_new_image_file((library() / "x.txt").string(), folder, "", false, 1920).has_value());
  // A second insert of a known path adds nothing.
  ASSERT_TRUE(process_new_image_file(given, folder, "other", false, 1920).has_value());

  const Image row = get_image_by_path(given, folder).value();
  EXPECT_EQ(row.hash, "caller-hash");
  EXPECT_EQ(row.modified_at, 1600000000);
  EXPECT_GE(row.created_at, 0);
  EXPECT_FALSE(row.is_optimized);
  EXPECT_EQ(get_image_by_path(computed, folder).value().hash, calculate_file_hash(computed).value());
  EXPECT_EQ(count("images", "1"), 2);
  EXPECT_EQ(scalar("SELECT images_count FROM folders WHERE id = " + std::to_string(folder)), 2);
  EXPECT_TRUE(std::filesystem::exists(get_image_thumbnail_path(row)));
}

TEST_F(ImageIndexingTest, NewImageWithOptimisation) {
  const auto folder = add_folder(library().string(), true, 16);
  const std::string source = write_image("shot.png", 40, 20);
  ASSERT_TRUE(process_new_image_file(source, folder, "ignored", true, 16).has_value());
  const std::string webp = (library() / "shot.webp").string();
  const Image row = get_image_by_path(webp, folder).value();
  EXPECT_TRUE(row.is_optimized);
  EXPECT_EQ(row.hash, calculate_file_hash(webp).value());
  EXPECT_TRUE(std::filesystem::exists(library() / "_original" / "shot.png"));

  // Optimisation that fails still indexes the source, marked as optimised.
  test::write_file(library() / "broken.jpg", {'n', 'o', 'p', 'e'});
  const std::string broken = (library() / "broken.jpg").string();
  ASSERT_TRUE(process_new_image_file(broken, folder, "", true, 16).has_value());
  const Image kept = get_image_by_path(broken, folder).value();
  EXPECT_TRUE(kept.is_optimized);
  EXPECT_EQ(kept.hash, calculate_file_hash(broken).value());
}

TEST_F(ImageIndexingTest, ChangedImageRewritesRowAndVector) {
  const auto folder = add_folder(library().string());
  const std::string path = write_image("a.png", 10, 10);
  const auto id = add_image(folder, path, 1, "old");
  add_vector(id, unit_vector(0));
  const std::string bare = write_image("b.png", 10, 10);
  const auto bare_id = add_image(folder, bare, 1, "old");
  set_mtime(path, 1700000000);

  std::vector<Image> requests;
  const ChangedImageVectorSource source = [&](const Image& image) -> Result<std::optional<std::vector<float>>> {
    requests.push_back(image);
    // The write lock is not held while the vector is fetched: another writer gets through.
    auto connection = initialize_database();
    EXPECT_TRUE(connection->exec("UPDATE folders SET check_interval = 7").has_value());
    return unit_vector(5, 2.0f);
  };
  const Image record = get_image_by_path(path, folder).value();
  ASSERT_TRUE(process_changed_image_file(folder, "", record, false, 1920, source).has_value());
  const Image changed = get_image_by_path(path, folder).value();
  EXPECT_EQ(changed.hash, calculate_file_hash(path).value());
  EXPECT_EQ(changed.modified_at, 1700000000);
  EXPECT_EQ(changed.id, id);
  EXPECT_EQ(stored_vector(id), unit_vector(5, 2.0f));

  // Without a vector row none is created.
  ASSERT_TRUE(process_changed_image_file(folder, "given", get_image_by_path(bare, folder).value(), false, 1920, source).has_value());
  EXPECT_EQ(get_image_by_path(bare, folder).value().hash, "given");
  EXPECT_EQ(count("image_embeddings", "id = " + std::to_string(bare_id)), 0);
  // Each request describes the row about to be written.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].id, id);
  EXPECT_EQ(requests[0].folder_id, folder);
  EXPECT_EQ(requests[0].hash, changed.hash);
  EXPECT_EQ(requests[1].hash, "given");
  EXPECT_EQ(scalar("SELECT images_count FROM folders"), 0);  // no counter changes on a change
}

// The row follows its file before the vector is asked: a failed request
// leaves the row on the new content (an optimised one on its WebP) with its
// id, and without the vector of a picture it no longer shows, so that
// post-processing asks again; an optimisation alone keeps the vector of the
// picture it still shows.
TEST_F(ImageIndexingTest, FailedVectorRequestKeepsTheRowOnTheNewContent) {
  const ChangedImageVectorSource failing =
      [](const Image&) -> Result<std::optional<std::vector<float>>> {
    return std::unexpected(Error{"get_image_embeddings", "Service down", "Later"});
  };
  const auto folder = add_folder(library().string(), true, 1920);
  const struct {
    const char* name;
    bool optimize;
    const char* written;  // the file the row then names
    bool vector_kept;
  } cases[] = {{"edited", false, "edited.png", false}, {"optimised", true, "optimised.webp", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = write_image(std::string(c.name) + ".png", 10, 10);
    const auto id = add_image(folder, path, 1, "old");
    add_vector(id, unit_vector(0));
    auto result = process_changed_image_file(folder, "", get_image_by_path(path, folder).value(),
                                             c.optimize, 1920, failing);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error().method_name, "get_image_embeddings");
    const std::string written = (library() / c.written).string();
    const Image row = get_image_by_path(written, folder).value();
    EXPECT_EQ(row.id, id);
    EXPECT_EQ(row.hash, calculate_file_hash(written).value());
    EXPECT_EQ(count("image_embeddings", "id = " + std::to_string(id)), c.vector_kept ? 1 : 0);
  }
}

// An update that finds no row did nothing: an error, and nothing is asked.
TEST_F(ImageIndexingTest, AChangeToARowThatWentIsAnError) {
  const auto folder = add_folder(library().string());
  const std::string path = write_image("a.png", 10, 10);
  const auto id = add_image(folder, path, 1, "old");
  Image gone = get_image_by_path(path, folder).value();
  sql("DELETE FROM images WHERE id = " + std::to_string(id));
  int requests = 0;
  const ChangedImageVectorSource counting =
      [&](const Image&) -> Result<std::optional<std::vector<float>>> {
    ++requests;
    return std::optional<std::vector<float>>();
  };
  EXPECT_FALSE(process_changed_image_file(folder, "", gone, false, 1920, counting).has_value());
  EXPECT_EQ(requests, 0);
  EXPECT_EQ(count("images", "1"), 0);
}

TEST_F(ImageIndexingTest, ChangedImageDueForOptimisationMovesToWebp) {
  const auto folder = add_folder(library().string(), true, 1920);
  const std::string path = write_image("a.png", 10, 10);
  const auto id = add_image(folder, path, 1, "old");
  ASSERT_TRUE(process_changed_image_file(folder, "", get_image_by_path(path, folder).value(), true, 1920, keep_vectors).has_value());
  const Image row = get_image_by_path((library() / "a.webp").string(), folder).value();
  EXPECT_EQ(row.id, id);
  EXPECT_TRUE(row.is_optimized);
}

// Every file below `root` (directories left out) with its bytes.
std::map<std::string, ByteVector> files_below(const std::filesystem::path& root) {
  std::map<std::string, ByteVector> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      files[std::filesystem::relative(entry.path(), root).string()] = test::read_file(entry.path());
    }
  }
  return files;
}

// The optimiser has moved the original into "_original" when the row write
// fails (here a trigger refuses it, as a full disk would): the disk is put
// back as it was, so the row still names a file that is there and nothing
// stands without a row. Before, the row stayed on a path that was gone and
// the WebP came in as a new row a minute later, without the favourites.
TEST_F(ImageIndexingTest, AFailedRowWriteAfterOptimisationPutsTheDiskBack) {
  const struct {
    const char* name;
    const char* file;
    bool catalogued;  // else a new file
  } cases[] = {
      {"a new photo", "new.png", false},
      {"a catalogued photo", "known.jpg", true},
      {"a .webp photo re-encoded in its place", "known.webp", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path root = library() / c.name;
    const auto folder = add_folder(root.string(), true, 1920);
    const std::string path = (root / c.file).string();
    std::filesystem::create_directories(root);
    if (std::string_view(c.file).ends_with(".webp")) {
      test::write_file(path, codec::encode_webp_lossless(test::pattern_image(20, 10, 3)).value());
    } else {
      write_image((std::filesystem::path(c.name) / c.file).string(), 20, 10);
    }
    const auto before = files_below(root);
    const std::int64_t id = c.catalogued ? add_image(folder, path, 1, "kept") : -1;
    sql(std::string("CREATE TRIGGER refuse BEFORE ") + (c.catalogued ? "UPDATE" : "INSERT") +
        " ON images BEGIN SELECT RAISE(ABORT, 'database or disk is full'); END");

    const auto done = c.catalogued ? process_changed_image_file(
                                         folder, "", get_image_by_path(path, folder).value(), true,
                                         1920, keep_vectors)
                                   : process_new_image_file(path, folder, "", true, 1920);
    sql("DROP TRIGGER refuse");
    EXPECT_FALSE(done.has_value());
    EXPECT_EQ(files_below(root), before);
    EXPECT_EQ(scalar("SELECT coalesce((SELECT id FROM images WHERE path = '" + path +
                     "' AND hash = 'kept'), -1)"),
              id);
    EXPECT_EQ(count("images", "folder_id = " + std::to_string(folder)), c.catalogued ? 1 : 0);
  }
}

// The way back is refused when a file took the original's name meanwhile:
// nothing is replaced or removed, and the error says where the original and
// its optimised copy are. The write fails here as it does on a database
// held by another writer past the busy timeout.
TEST_F(ImageIndexingTest, APutBackThatWouldReplaceAFileLeavesEveryFileAndSaysWhere) {
  const auto folder = add_folder(library().string(), true, 1920);
  const std::string path = write_image("a.png", 20, 10);
  const ByteVector original = test::read_file(path);
  const auto id = add_image(folder, path, 1, "kept");
  const Image row = get_image_by_path(path, folder).value();
  const auto webp = library() / "a.webp";
  const auto kept = library() / "_original" / "a.png";

  auto writer = initialize_database();
  ASSERT_TRUE(writer.has_value());
  ASSERT_TRUE(execute(*writer, "BEGIN IMMEDIATE").has_value());
  Status done;
  std::thread change(
      [&] { done = process_changed_image_file(folder, "", row, true, 1920, keep_vectors); });
  const bool moved = test::eventually(
      [&] { return std::filesystem::exists(kept) && std::filesystem::exists(webp); });
  const ByteVector mine{'m', 'i', 'n', 'e'};
  if (moved) test::write_file(path, mine);
  change.join();
  ASSERT_TRUE(execute(*writer, "ROLLBACK").has_value());
  ASSERT_TRUE(moved);

  ASSERT_FALSE(done.has_value());
  EXPECT_EQ(done.error().display_message, "Could not undo the optimization of the image");
  EXPECT_EQ(done.error().action,
            "The original is at " + kept.string() + " and the optimized copy at " + webp.string());
  EXPECT_EQ(test::read_file(path), mine);
  EXPECT_EQ(test::read_file(kept), original);
  EXPECT_TRUE(std::filesystem::exists(webp));
  EXPECT_EQ(get_image_by_path(path, folder).value().id, id);
}

// A thumbnail is named by the image's id, which a change keeps: new content
// gets its thumbnail made again (written aside and moved into place); the
// same content keeps the one it has.
TEST_F(ImageIndexingTest, ChangedImageGetsANewThumbnailForNewContent) {
  const auto folder = add_folder(library().string());
  const auto path = library() / "p.jpg";
  const auto write = [&](std::vector<std::uint8_t> colour) {
    test::write_file(path,
                     codec::encode_jpeg(test::flat_image(64, 48, std::move(colour)), 90).value());
  };
  const auto middle_of_thumbnail = [&](const Image& image) {
    const auto thumb = codec::decode_image(test::read_file(get_image_thumbnail_path(image)),
                                           codec::ImageFormat::jpeg)
                           .value();
    const std::size_t at = (std::size_t{thumb.height / 2} * thumb.width + thumb.width / 2) * 3;
    return std::array<int, 3>{thumb.samples[at], thumb.samples[at + 1], thumb.samples[at + 2]};
  };
  const auto near = [](std::array<int, 3> got, std::array<int, 3> want) {
    for (int c = 0; c < 3; ++c) {
      if (std::abs(got[c] - want[c]) > 8) return false;
    }
    return true;
  };
  write({220, 20, 20});
  add_image(folder, path.string(), 1, "old");
  ASSERT_TRUE(make_image_thumbnail(get_image_by_path(path.string(), folder).value()).has_value());
  EXPECT_TRUE(near(middle_of_thumbnail(get_image_by_path(path.string(), folder).value()), {220, 20, 20}));

  write({20, 20, 220});
  ASSERT_TRUE(process_changed_image_file(folder, "", get_image_by_path(path.string(), folder).value(),
                                         false, 1920, keep_vectors)
                  .has_value());
  const Image changed = get_image_by_path(path.string(), folder).value();
  EXPECT_TRUE(near(middle_of_thumbnail(changed), {20, 20, 220}));

  // The caller vouches for the content the row already names: kept.
  write({20, 220, 20});
  ASSERT_TRUE(process_changed_image_file(folder, changed.hash, changed, false, 1920, keep_vectors)
                  .has_value());
  EXPECT_TRUE(near(middle_of_thumbnail(changed), {20, 20, 220}));
  for (const auto& entry : std::filesystem::directory_iterator(thumbnails())) {
    EXPECT_NE(entry.path().extension(), ".tmp") << entry.path();
  }
}

// Every association of the deleted image goes, those of its neighbours stay.
TEST_F(ImageIndexingTest, DeletionCascadesOverEightTablesInOneGo) {
  const auto folder = add_folder("/lib");
  const auto gone = add_image(folder, "/lib/gone.jpg");
  const auto kept = add_image(folder, "/lib/kept.jpg");
  sql("UPDATE folders SET images_count = 5, indexed_count = 3");
  sql("INSERT INTO groups (name, folder_id) VALUES ('g', 1);"
      "INSERT INTO collections (name, folder_id) VALUES ('c', 1);"
      "INSERT INTO faces (name, folder_id) VALUES ('f', 1);");
  for (const auto id : {gone, kept}) {
    const std::string i = std::to_string(id);
    add_vector(id, unit_vector(id));
    sql("INSERT INTO group_images (group_id, image_id) VALUES (1, " + i + ");"
        "INSERT INTO collection_images (collection_id, image_id) VALUES (1, " + i + ");"
        "INSERT INTO duplicate_items (folder_id, cluster_id, image_id) VALUES (1, 1, " + i + ");"
        "INSERT INTO favorite_images (image_id) VALUES (" + i + ");"
        "INSERT INTO reimagines (image_id, prompt) VALUES (" + i + ", 'p');"
        "INSERT INTO face_images (face_id, embedding_id, image_id) VALUES (1, 1, " + i + ");"
        "INSERT INTO face_image_embeddings (x_start, y_start, x_end, y_end, face_id, image_id, vector) "
        "VALUES (0.0, 0.0, 1.0, 1.0, 1, " + i + ", vec_f32(zeroblob(4608)));"
        "INSERT INTO face_image_boxes (id, image_id) VALUES (last_insert_rowid(), " + i + ");");
  }
  for (const auto id : {gone, kept})
    test::write_file(thumbnails() / (std::to_string(id) + ".jpg"), {1});

  ASSERT_TRUE(process_deleted_image_file("/lib/gone.jpg", folder).has_value());
  const std::pair<const char*, const char*> tables[] = {
      {"image_embeddings", "id"},         {"group_images", "image_id"},
      {"collection_images", "image_id"},  {"duplicate_items", "image_id"},
      {"favorite_images", "image_id"},    {"reimagines", "image_id"},
      {"face_images", "image_id"},        {"face_image_embeddings", "image_id"},
      {"face_image_boxes", "image_id"},   {"images", "id"},
  };
  for (const auto& [table, column] : tables) {
    EXPECT_EQ(count(table, std::string(column) + " = " + std::to_string(gone)), 0) << table;
    EXPECT_EQ(count(table, std::string(column) + " = " + std::to_string(kept)), 1) << table;
  }
  EXPECT_EQ(scalar("SELECT images_count FROM folders"), 4);
  EXPECT_EQ(scalar("SELECT indexed_count FROM folders"), 2);
  // Its thumbnail goes with it (ids are never given again).
  EXPECT_FALSE(std::filesystem::exists(thumbnails() / (std::to_string(gone) + ".jpg")));
  EXPECT_TRUE(std::filesystem::exists(thumbnails() / (std::to_string(kept) + ".jpg")));

  // A path the folder does not hold changes nothing.
  ASSERT_TRUE(process_deleted_image_file("/lib/never.jpg", folder).has_value());
  EXPECT_EQ(scalar("SELECT images_count FROM folders"), 4);
}

// The vanished path of an original that optimisation moved into
// "_original" has no row (the row went with the WebP): that is routine in a
// folder that optimises, not a warning. A path gone for good still warns.
TEST_F(ImageIndexingTest, AnOriginalMovedAsideIsNoWarning) {
  const auto folder = add_folder(library().string());
  std::filesystem::create_directory(library() / "_original");
  test::write_file(library() / "_original" / "moved.jpg", {1});
  const struct {
    const char* name;
    bool warns;
  } cases[] = {{"moved.jpg", false}, {"never.jpg", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = (library() / c.name).string();
    ::testing::internal::CaptureStdout();
    ASSERT_TRUE(process_deleted_image_file(path, folder).has_value());
    const std::string log = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(log.find("[WARN] File not found in database, skipping: " + path) != std::string::npos,
              c.warns)
        << log;
  }
}

// The same path catalogued by two nested folders: deleting it from one
// leaves the other's row and associations alone.
TEST_F(ImageIndexingTest, DeletionStaysInsideItsFolder) {
  const auto outer = add_folder("/lib");
  const auto inner = add_folder("/lib/sub");
  const auto outer_id = add_image(outer, "/lib/sub/a.jpg");
  add_image(inner, "/lib/sub/a.jpg");
  add_vector(outer_id, unit_vector(1));
  sql("INSERT INTO favorite_images (image_id) VALUES (" + std::to_string(outer_id) + ")");
  ASSERT_TRUE(process_deleted_image_file("/lib/sub/a.jpg", inner).has_value());
  EXPECT_EQ(count("images", "folder_id = " + std::to_string(outer)), 1);
  EXPECT_EQ(count("images", "folder_id = " + std::to_string(inner)), 0);
  EXPECT_EQ(count("favorite_images", "1"), 1);
  EXPECT_EQ(count("image_embeddings", "1"), 1);
}

}  // namespace
}  // namespace quillory
