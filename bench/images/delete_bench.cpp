// What one delete_image costs as the library grows. Before a delete unlinks
// a file it asks whether another catalogued row would lose its picture with
// it (a link to the file, the file seen through a linked folder). The page
// deletes one picture per call, so this cost times the pictures chosen is
// what "Delete selected" costs.
//
// Each library size is a folder of that many real files, one image row each
// with its own content hash and its file's device and inode, and one
// catalogued symbolic link per directory (a row whose path goes through a
// link, as the check looks at every such row that reaches the file); every
// deleted picture is a byte copy of one of them (so the check finds one row
// of equal content and follows its path).
//   DeleteImage:            the whole command (row read, check, rows removed,
//                           file unlinked), connections included;
//   SameFileCheck:          the check alone, as the command runs it;
//   SameFileCheckNoIndex:   the same without the hash indexes (a table scan);
//   SameFileCheckEveryPath: the check as it was, every image and video path
//                           of the catalogue looked at, links followed.
// The goal: the check at 100k rows costs at most 1.5 times what it costs at
// 1k.
#include <benchmark/benchmark.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "core/db.h"
#include "images/bench_library.h"
#include "images/commands.h"
#include "images/detail/image_tables.h"
#include "media/file_stamp.h"

namespace {

namespace fs = std::filesystem;
using quillory::Connection;
using quillory::Statement;
using quillory::bench::must;
using quillory::bench::open_or_die;
using quillory::bench::step_or_die;

constexpr std::int64_t kFolderId = 1;

std::string hash_of(std::int64_t i) {
  char text[65];
  std::snprintf(text, sizeof text, "%064llx", static_cast<unsigned long long>(i) * 2654435761ULL);
  return text;
}

fs::path library_root(std::int64_t rows) {
  return fs::temp_directory_path() / ("quillory-delete-bench-" + std::to_string(rows));
}

fs::path file_path(std::int64_t rows, std::int64_t i) {
  // A hundred files a directory, as cameras and phones file them.
  return library_root(rows) / ("dir_" + std::to_string(i / 100)) /
         ("img_" + std::to_string(i) + ".jpg");
}

void write_file(const fs::path& path, std::int64_t content) {
  std::ofstream out(path, std::ios::binary);
  out << "picture " << content << '\n';
  if (!out) std::abort();
}

constexpr std::string_view kInsertImage =
    "INSERT INTO images (path, folder_id, hash, image_created_at, image_modified_at, file_device, "
    "file_inode, link_target) VALUES (?, ?, ?, 0, 0, ?, ?, ?)";

// Inserts the row of `path` with what the indexing handlers store of its file.
void insert_image(Statement& insert, const fs::path& path, const std::string& hash) {
  const auto stamp = quillory::read_file_stamp(path.string());
  const auto link = quillory::link_target_of(path.string());
  if (!stamp) std::abort();
  must(quillory::bind_values(
      insert, {path.string(), kFolderId, hash, static_cast<std::int64_t>(stamp->device),
               static_cast<std::int64_t>(stamp->inode),
               link ? quillory::SqlValue(*link) : quillory::SqlValue(nullptr)}));
  step_or_die(insert);
}

// `rows` files and their rows in one folder, and a link to the first file
// of each directory.
void fill(std::int64_t rows) {
  const fs::path root = library_root(rows);
  fs::remove_all(root);
  Connection connection = open_or_die();
  must(connection.exec("BEGIN"));
  auto folder = Statement::prepare(connection, "INSERT INTO folders (id, path) VALUES (?, ?)");
  auto image = Statement::prepare(connection, kInsertImage);
  if (!folder || !image) std::abort();
  must(quillory::bind_values(*folder, {kFolderId, root.string()}));
  step_or_die(*folder);
  for (std::int64_t i = 0; i < rows; ++i) {
    const fs::path path = file_path(rows, i);
    if (i % 100 == 0) fs::create_directories(path.parent_path());
    write_file(path, i);
    insert_image(*image, path, hash_of(i));
    if (i % 100 != 0) continue;
    const fs::path link = path.parent_path() / ("link_" + std::to_string(i) + ".jpg");
    fs::create_symlink(path.filename(), link);
    insert_image(*image, link, hash_of(i));
  }
  must(connection.exec("UPDATE folders SET images_count = (SELECT count(*) FROM images); COMMIT"));
}

void use_library(std::int64_t rows) { quillory::bench::use_library(rows, fill); }

struct LibraryFiles {
  ~LibraryFiles() {
    for (std::int64_t rows : {1'000, 20'000, 100'000}) fs::remove_all(library_root(rows));
  }
};
LibraryFiles library_files;

// A byte copy of row `of`'s file beside it, catalogued: the picture a delete
// removes.
std::int64_t add_copy(const Connection& connection, std::int64_t rows, std::int64_t of,
                      std::int64_t serial) {
  fs::path path = file_path(rows, of);
  path.replace_filename("copy_" + std::to_string(serial) + ".jpg");
  write_file(path, of);
  auto insert = Statement::prepare(connection, kInsertImage);
  if (!insert) std::abort();
  insert_image(*insert, path, hash_of(of));
  return connection.last_insert_rowid();
}

void BM_DeleteImage(benchmark::State& state) {
  const std::int64_t rows = state.range(0);
  use_library(rows);
  Connection connection = open_or_die();
  std::int64_t serial = 0;
  for (auto _ : state) {
    state.PauseTiming();
    const std::int64_t id = add_copy(connection, rows, (serial * 7919) % rows, serial);
    ++serial;
    state.ResumeTiming();
    auto deleted = quillory::delete_image(id);
    if (!deleted) {
      state.SkipWithError("the delete failed");
      break;
    }
  }
}

// The check of a picture with one byte copy elsewhere in the library.
template <class Check>
void run_check(benchmark::State& state, Check check) {
  const std::int64_t rows = state.range(0);
  use_library(rows);
  std::int64_t id = 0;
  std::string path;
  {
    Connection connection = open_or_die();
    id = add_copy(connection, rows, rows / 2, -1);
    path = file_path(rows, rows / 2).replace_filename("copy_-1.jpg").string();
  }
  const quillory::CataloguedFile file{path, kFolderId, hash_of(rows / 2)};
  for (auto _ : state) {
    if (!check(id, file)) {
      state.SkipWithError("the check refused or failed");
      break;
    }
  }
  Connection connection = open_or_die();
  must(connection.exec("DELETE FROM images WHERE id = " + std::to_string(id)));
  fs::remove(path);
}

bool new_check(std::int64_t id, const quillory::CataloguedFile& file) {
  auto other = quillory::row_sharing_file(quillory::image_tables(), id, file);
  return other && !*other;
}

void BM_SameFileCheck(benchmark::State& state) { run_check(state, new_check); }

void BM_SameFileCheckNoIndex(benchmark::State& state) {
  use_library(state.range(0));
  must(open_or_die().exec("DROP INDEX image_hash_idx; DROP INDEX video_hash_idx"));
  run_check(state, new_check);
  must(
      open_or_die().exec("CREATE INDEX image_hash_idx ON images (hash);"
                         "CREATE INDEX video_hash_idx ON videos (hash)"));
}

// The check as it was: every catalogued path, links followed hop by hop; a
// path that could not be looked at counted as reaching the file.
bool reached_before(fs::path path, const struct stat& object) {
  for (int link = 0; link <= 40; ++link) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) return errno != ENOENT && errno != ENOTDIR;
    if (info.st_dev == object.st_dev && info.st_ino == object.st_ino) return true;
    if (!S_ISLNK(info.st_mode)) return false;
    std::error_code error;
    const fs::path target = fs::read_symlink(path, error);
    if (error) return true;
    path = target.is_absolute() ? target : path.parent_path() / target;
  }
  return false;
}

bool every_path_check(std::int64_t id, const quillory::CataloguedFile& file) {
  struct stat object {};
  if (::lstat(file.path.c_str(), &object) != 0) return true;
  Connection connection = open_or_die();
  bool reached = false;
  {
    auto statement = Statement::prepare(
        connection,
        "SELECT 'images', id, path FROM images UNION ALL SELECT 'videos', id, path FROM videos");
    if (!statement) return false;
    for (;;) {
      auto row = statement->step();
      if (!row) return false;
      if (!*row) break;
      std::optional<std::string> path = statement->column_text(2);
      const bool same_row =
          statement->column_text(0) == "images" && statement->column_int64(1) == id;
      if (same_row || !path || *path == file.path) continue;
      if (reached_before(*path, object)) {
        reached = true;
        break;
      }
    }
  }
  return quillory::close_database(std::move(connection)).has_value() && !reached;
}

void BM_SameFileCheckEveryPath(benchmark::State& state) { run_check(state, every_path_check); }

void sizes(benchmark::internal::Benchmark* bench) {
  bench->Arg(1'000)->Arg(20'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);
}
BENCHMARK(BM_DeleteImage)->Apply(sizes);
BENCHMARK(BM_SameFileCheck)->Apply(sizes);
BENCHMARK(BM_SameFileCheckNoIndex)->Apply(sizes);
BENCHMARK(BM_SameFileCheckEveryPath)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
