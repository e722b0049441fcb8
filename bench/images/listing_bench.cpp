// What one listing page costs against one bare vector search, at two library
// sizes. Each image has a vector, its own modification second and a random
// 1152-float vector, and each image and video a thumbnail file (one byte: a
// listing only asks whether it is there), as after indexing; a page is 50
// rows.
//   *Before: the listing statement as it was (membership in the vector table
//            by an IN over all of it, a sort of every row of the folder),
//            without the listing indexes, stepped to its end;
//   the others: the real listing functions with today's indexes (connection
//            opening included):
//   plain: the newest 50 of the folder, and a page half way down it;
//   dated: the newest 50 of a date range holding half the folder;
//   text:  a text search (its query vector handed in, as the cache would);
//   videos: the plain video page of a folder as large (every tenth video
//           with a vector); FrameColumn: the same page with is_indexed read
//           from every frame's video id (before indexed_videos), on a
//           prepared statement;
// beside the bare vec0 KNN (k = 200) on a prepared statement. A page that
// reads only its own rows stays flat from 10k to 100k rows.
//   PlainPageWaiting: the plain page with a tenth of the folder's images
//           waiting for their file (out of every page): none, spread evenly
//           (every tenth row), or all among the newest, which a page that
//           walked past them would read before its first shown row.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "core/db.h"
#include "core/paths.h"
#include "images/bench_library.h"
#include "images/commands.h"
#include "images/listing.h"
#include "videos/commands.h"
#include "videos/listing.h"

namespace {

using quillory::Connection;
using quillory::Statement;
using quillory::bench::must;
using quillory::bench::open_or_die;
using quillory::bench::step_or_die;

constexpr int kDimensions = 1152;
constexpr std::int64_t kPage = 50;
constexpr std::int64_t kFirstDate = 1'600'000'000;

constexpr std::string_view kPlainBefore =
    "SELECT id, path, hash, folder_id, is_optimized, id IN (SELECT id FROM image_embeddings), "
    "image_created_at, image_modified_at, face_processed FROM images WHERE folder_id = ? "
    "ORDER BY image_modified_at DESC LIMIT ? OFFSET ?";
constexpr std::string_view kDatedBefore =
    "SELECT id, path, hash, folder_id, is_optimized, id IN (SELECT id FROM image_embeddings), "
    "image_created_at, image_modified_at, face_processed FROM images WHERE folder_id = ? "
    "AND image_modified_at >= ? AND image_modified_at <= ? "
    "ORDER BY image_modified_at DESC LIMIT ? OFFSET ?";
constexpr std::string_view kVideoBefore =
    "SELECT id, path, hash, folder_id, id IN (SELECT video_id FROM video_embeddings), "
    "video_created_at, video_modified_at, duration, face_processed FROM videos "
    "WHERE folder_id = ? ORDER BY video_modified_at DESC LIMIT ? OFFSET ?";

// The plain video page with the listing index, is_indexed read from the
// frame vectors (an IN over every frame's video id), as before indexed_videos.
constexpr std::string_view kVideoFrameColumn =
    "SELECT videos.id, videos.path, videos.hash, videos.folder_id, videos.video_created_at, "
    "videos.video_modified_at, videos.duration, videos.face_processed, "
    "videos.id IN (SELECT video_id FROM video_embeddings) FROM videos WHERE videos.folder_id = ? "
    "ORDER BY videos.video_modified_at DESC, videos.id LIMIT ? OFFSET ?";

constexpr std::string_view kDropIndexes =
    "DROP INDEX IF EXISTS image_listing_idx; DROP INDEX IF EXISTS video_listing_idx";
constexpr std::string_view kCreateIndexes =
    "CREATE INDEX IF NOT EXISTS image_listing_idx ON images "
    "(folder_id, image_modified_at DESC, id) WHERE vanished_at IS NULL;"
    "CREATE INDEX IF NOT EXISTS video_listing_idx ON videos "
    "(folder_id, video_modified_at DESC, id) WHERE vanished_at IS NULL";

std::vector<float> random_vector(std::mt19937& random) {
  std::normal_distribution<float> normal;
  std::vector<float> values(kDimensions);
  for (float& value : values) value = normal(random);
  return values;
}

// A folder of `rows` images, each with a vector and its own modification
// second (in shuffled order, so the row order is not the date order), and as
// many videos, every tenth with a vector.
void fill(std::int64_t rows) {
  Connection connection = open_or_die();
  must(connection.exec("BEGIN; INSERT INTO folders (path) VALUES ('/library')"));
  auto image = Statement::prepare(connection,
                                  "INSERT INTO images (path, folder_id, hash, image_created_at, "
                                  "image_modified_at) VALUES (?, 1, 'h', ?, ?)");
  auto vector =
      Statement::prepare(connection, "INSERT INTO image_embeddings (id, vector) VALUES (?, ?)");
  auto video = Statement::prepare(connection,
                                  "INSERT INTO videos (path, folder_id, hash, video_created_at, "
                                  "video_modified_at) VALUES (?, 1, 'h', ?, ?)");
  auto video_vector = Statement::prepare(
      connection, "INSERT INTO video_embeddings (video_id, vector) VALUES (?, ?)");
  auto indexed_video =
      Statement::prepare(connection, "INSERT INTO indexed_videos (video_id) VALUES (?)");
  if (!image || !vector || !video || !video_vector || !indexed_video) std::abort();
  std::mt19937 random(7);
  const std::vector<std::int64_t> dates = quillory::bench::shuffled_dates(rows, kFirstDate, random);
  for (std::int64_t i = 0; i < rows; ++i) {
    const std::int64_t date = dates[static_cast<std::size_t>(i)];
    must(quillory::bind_values(*image, {"/library/img_" + std::to_string(i) + ".jpg", date, date}));
    step_or_die(*image);
    const auto blob = quillory::vector_to_blob(random_vector(random));
    must(quillory::bind_values(*vector, {connection.last_insert_rowid(), blob}));
    step_or_die(*vector);
    must(
        quillory::bind_values(*video, {"/library/clip_" + std::to_string(i) + ".mp4", date, date}));
    step_or_die(*video);
    if (i % 10 == 0) {
      const std::int64_t video_id = connection.last_insert_rowid();
      must(quillory::bind_values(*video_vector, {video_id, blob}));
      step_or_die(*video_vector);
      must(quillory::bind_values(*indexed_video, {video_id}));
      step_or_die(*indexed_video);
    }
  }
  must(connection.exec("COMMIT"));
  // The rows were numbered from 1 in insertion order.
  const std::filesystem::path thumbnails = quillory::app_data_dir() / "thumbnails";
  std::filesystem::create_directories(thumbnails);
  for (std::int64_t id = 1; id <= rows; ++id) {
    std::ofstream(thumbnails / (std::to_string(id) + ".jpg")) << 'x';
    std::ofstream(thumbnails / ("video_" + std::to_string(id) + ".jpg")) << 'x';
  }
}

void use_library(std::int64_t rows) { quillory::bench::use_library(rows, fill); }

std::vector<float> query_vector() {
  std::mt19937 random(11);
  return random_vector(random);
}

// The indexes as the benchmark needs them; the migration that made them is
// already recorded, so opening a connection does not bring them back.
void set_indexes(std::string_view sql) {
  Connection connection = open_or_die();
  must(connection.exec(sql));
}

// Which rows wait for their file; every benchmark but one runs with none.
enum Waiting : std::int64_t { kNoneWaiting, kSpreadWaiting, kNewestWaiting };

void set_waiting(std::int64_t rows, std::int64_t waiting) {
  // Dates run from kFirstDate, one per row: the newest tenth is a range.
  const std::string newest =
      "image_modified_at >= " + std::to_string(kFirstDate + rows - rows / 10);
  const std::string condition = waiting == kSpreadWaiting   ? "id % 10 = 0"
                                : waiting == kNewestWaiting ? newest
                                                            : "0";
  Connection connection = open_or_die();
  must(connection.exec("UPDATE images SET vanished_at = CASE WHEN " + condition +
                       " THEN 1 END WHERE (vanished_at IS NULL) = (" + condition + ")"));
}

template <class List>
void run_page(benchmark::State& state, List list, std::int64_t waiting = kNoneWaiting) {
  use_library(state.range(0));
  set_indexes(kCreateIndexes);
  set_waiting(state.range(0), waiting);
  for (auto _ : state) {
    auto page = list(state.range(0));
    if (!page || page->empty()) {
      state.SkipWithError("the listing failed or was empty");
      break;
    }
    benchmark::DoNotOptimize(page);
  }
}

void BM_PlainPage(benchmark::State& state) {
  run_page(state, [](std::int64_t) {
    return quillory::list_images_simple(1, 0, kPage, std::nullopt, std::nullopt, std::nullopt);
  });
}

void BM_PlainPageWaiting(benchmark::State& state) {
  run_page(
      state,
      [](std::int64_t) {
        return quillory::list_images_simple(1, 0, kPage, std::nullopt, std::nullopt, std::nullopt);
      },
      state.range(1));
}

void BM_DeepPlainPage(benchmark::State& state) {
  run_page(state, [](std::int64_t rows) {
    return quillory::list_images_simple(1, rows / 2, kPage, std::nullopt, std::nullopt,
                                        std::nullopt);
  });
}

void BM_DatedPage(benchmark::State& state) {
  run_page(state, [](std::int64_t rows) {
    return quillory::list_images_simple(1, 0, kPage, kFirstDate, kFirstDate + rows / 2,
                                        std::nullopt);
  });
}

void BM_TextSearchPage(benchmark::State& state) {
  const std::vector<float> query = query_vector();
  const quillory::SearchVectorLookup lookup = [&](std::string_view, std::string_view,
                                                  const quillory::ContextMap&) {
    return quillory::Result<std::vector<float>>(query);
  };
  run_page(state, [&](std::int64_t) {
    quillory::ListImagesArgs args;
    args.folder_id = 1;
    args.limit = kPage;
    args.search_term = "a dog on a beach";
    return quillory::list_images(args, lookup);
  });
}

void BM_VideoPlainPage(benchmark::State& state) {
  run_page(state, [](std::int64_t) {
    return quillory::list_videos_simple(1, 0, kPage, quillory::VideoFilters{});
  });
}

// Binds, steps to the end and resets: the rows the statement answered.
std::int64_t step_all(Statement& statement, std::span<const quillory::SqlValue> values) {
  must(quillory::bind_values(statement, values));
  std::int64_t found = 0;
  for (;;) {
    auto row = statement.step();
    if (!row) std::abort();
    if (!*row) break;
    ++found;
  }
  must(statement.reset());
  return found;
}

void run_before(benchmark::State& state, std::string_view sql,
                std::vector<quillory::SqlValue> values) {
  use_library(state.range(0));
  set_indexes(kDropIndexes);
  Connection connection = open_or_die();
  auto statement = Statement::prepare(connection, sql);
  if (!statement) std::abort();
  for (auto _ : state) {
    if (step_all(*statement, values) == 0) {
      state.SkipWithError("the listing was empty");
      break;
    }
  }
}

void BM_PlainPageBefore(benchmark::State& state) { run_before(state, kPlainBefore, {1, kPage, 0}); }

void BM_DatedPageBefore(benchmark::State& state) {
  run_before(state, kDatedBefore, {1, kFirstDate, kFirstDate + state.range(0) / 2, kPage, 0});
}

void BM_VideoPlainPageBefore(benchmark::State& state) {
  run_before(state, kVideoBefore, {1, kPage, 0});
}

// Today's listing index, yesterday's is_indexed: what indexed_videos saves.
void BM_VideoPlainPageFrameColumn(benchmark::State& state) {
  use_library(state.range(0));
  set_indexes(kCreateIndexes);
  Connection connection = open_or_die();
  auto statement = Statement::prepare(connection, kVideoFrameColumn);
  if (!statement) std::abort();
  const std::vector<quillory::SqlValue> values{1, kPage, 0};
  for (auto _ : state) benchmark::DoNotOptimize(step_all(*statement, values));
}

void BM_BareKnn(benchmark::State& state) {
  use_library(state.range(0));
  Connection connection = open_or_die();
  auto statement = Statement::prepare(
      connection, "SELECT id, distance FROM image_embeddings WHERE vector MATCH ? AND k = 200");
  if (!statement) std::abort();
  const auto blob = quillory::vector_to_blob(query_vector());
  const std::vector<quillory::SqlValue> values{blob};
  for (auto _ : state) benchmark::DoNotOptimize(step_all(*statement, values));
}

BENCHMARK(BM_PlainPageBefore)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DatedPageBefore)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VideoPlainPageBefore)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainPage)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainPageWaiting)
    ->ArgsProduct({{100'000}, {kNoneWaiting, kSpreadWaiting, kNewestWaiting}})
    ->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DeepPlainPage)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DatedPage)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TextSearchPage)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VideoPlainPage)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_VideoPlainPageFrameColumn)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BareKnn)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
