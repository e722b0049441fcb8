// What one page of favourites and of a person's images costs against the
// statement that answered it before (every member read and sorted, stepped
// to its end on a prepared statement), at two catalogue sizes and two member
// shapes: a few members (100) and many (half the catalogue's images are
// favourites; a quarter show the person). Images have their own modification
// second in shuffled order; members are drawn at random. A page is 50 rows:
//   FavoritePage / PersonPage:  the real listing functions (connection
//                               opening included), first page;
//   ...Deep:                    the page half way down the members;
//   ...Before:                  the old statement for the same page, on a
//                               borrowed connection as the listing had.
// A page that reads only its own rows stays flat from 10k to 100k images.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "collections/collections.h"
#include "core/db.h"
#include "faces/commands.h"
#include "images/bench_library.h"

namespace {

using quillory::Connection;
using quillory::Statement;
using quillory::bench::must;
using quillory::bench::open_or_die;
using quillory::bench::step_or_die;

constexpr std::int64_t kPage = 50;
constexpr std::int64_t kFew = 100;
constexpr std::int64_t kFirstDate = 1'600'000'000;
// The person whose images are listed, per shape.
constexpr std::int64_t kFewPerson = 1;
constexpr std::int64_t kManyPerson = 2;

constexpr std::string_view kFavoritesBefore =
    "SELECT id, path, hash, folder_id, is_optimized, image_created_at, image_modified_at, "
    "face_processed FROM images WHERE id IN (SELECT image_id FROM favorite_images) "
    "ORDER BY image_modified_at DESC LIMIT ? OFFSET ?";
constexpr std::string_view kPersonBefore =
    "SELECT id, path, hash, folder_id, is_optimized, image_created_at, image_modified_at, "
    "face_processed FROM images WHERE id IN (SELECT image_id FROM face_images "
    "WHERE face_id = ? AND is_removed = 0) ORDER BY image_modified_at DESC LIMIT ? OFFSET ?";

bool many(const benchmark::State& state) { return state.range(1) == 1; }

std::int64_t members(std::int64_t rows, bool many_members, std::int64_t share) {
  return many_members ? rows / share : kFew;
}

// `count` distinct ids of 1..rows, at random.
std::vector<std::int64_t> draw(std::int64_t rows, std::int64_t count, std::mt19937& random) {
  std::vector<std::int64_t> ids(static_cast<std::size_t>(rows));
  for (std::int64_t i = 0; i < rows; ++i) ids[static_cast<std::size_t>(i)] = i + 1;
  std::shuffle(ids.begin(), ids.end(), random);
  ids.resize(static_cast<std::size_t>(count));
  return ids;
}

void insert_each(Statement& statement, const std::vector<std::int64_t>& ids,
                 std::int64_t person = 0) {
  for (const std::int64_t id : ids) {
    if (person == 0) {
      must(quillory::bind_values(statement, {id}));
    } else {
      must(quillory::bind_values(statement, {person, id}));
    }
    step_or_die(statement);
  }
}

// Key: rows * 2 + shape (0 few, 1 many). The images, then the favourites of
// the shape, and both people (a few images, and a quarter of them).
void fill(std::int64_t key) {
  const std::int64_t rows = key / 2;
  const bool many_members = key % 2 == 1;
  Connection connection = open_or_die();
  must(
      connection.exec("BEGIN; INSERT INTO folders (path) VALUES ('/library');"
                      "INSERT INTO faces (name, folder_id) VALUES ('few', 1), ('many', 1)"));
  auto image = Statement::prepare(connection,
                                  "INSERT INTO images (path, folder_id, hash, image_created_at, "
                                  "image_modified_at) VALUES (?, 1, 'h', ?, ?)");
  auto favorite =
      Statement::prepare(connection, "INSERT INTO favorite_images (image_id) VALUES (?)");
  auto label = Statement::prepare(
      connection, "INSERT INTO face_images (face_id, image_id, embedding_id) VALUES (?, ?, 0)");
  if (!image || !favorite || !label) std::abort();
  std::mt19937 random(7);
  const std::vector<std::int64_t> dates = quillory::bench::shuffled_dates(rows, kFirstDate, random);
  for (std::int64_t i = 0; i < rows; ++i) {
    const std::int64_t date = dates[static_cast<std::size_t>(i)];
    must(quillory::bind_values(*image, {"/library/img_" + std::to_string(i) + ".jpg", date, date}));
    step_or_die(*image);
  }
  insert_each(*favorite, draw(rows, members(rows, many_members, 2), random));
  insert_each(*label, draw(rows, kFew, random), kFewPerson);
  insert_each(*label, draw(rows, rows / 4, random), kManyPerson);
  must(connection.exec("COMMIT"));
}

void use_library(const benchmark::State& state) {
  quillory::bench::use_library(state.range(0) * 2 + state.range(1), fill);
}

// The date index as the benchmark needs it: the old statements ran before
// it existed (and the planner may pick it for them); the migration that made
// it is already recorded, so opening a connection does not bring it back.
constexpr std::string_view kDropDateIndex = "DROP INDEX IF EXISTS image_date_idx";
constexpr std::string_view kCreateDateIndex =
    "CREATE INDEX IF NOT EXISTS image_date_idx ON images (image_modified_at DESC, id)";

void set_index(std::string_view sql) {
  Connection connection = open_or_die();
  must(connection.exec(sql));
}

template <class List>
void run_page(benchmark::State& state, List list) {
  use_library(state);
  set_index(kCreateDateIndex);
  for (auto _ : state) {
    auto page = list();
    if (!page || page->empty()) {
      state.SkipWithError("the listing failed or was empty");
      break;
    }
    benchmark::DoNotOptimize(page);
  }
}

void BM_FavoritePage(benchmark::State& state) {
  run_page(state, [] { return quillory::get_favorite_images(1, 0, kPage); });
}

void BM_FavoritePageDeep(benchmark::State& state) {
  const std::int64_t half = members(state.range(0), many(state), 2) / 2;
  run_page(state, [&] { return quillory::get_favorite_images(1, half, kPage); });
}

std::int64_t person(const benchmark::State& state) {
  return many(state) ? kManyPerson : kFewPerson;
}

void BM_PersonPage(benchmark::State& state) {
  const std::int64_t face = person(state);
  run_page(state, [&] { return quillory::list_face_images(face, kPage, 0); });
}

void BM_PersonPageDeep(benchmark::State& state) {
  const std::int64_t face = person(state);
  const std::int64_t half = members(state.range(0), many(state), 4) / 2;
  run_page(state, [&] { return quillory::list_face_images(face, kPage, half); });
}

// The old statement as the listing ran it: a borrowed connection, the
// statement prepared, bound and stepped to its end, the connection handed back.
void run_before(benchmark::State& state, std::string_view sql,
                const std::vector<quillory::SqlValue>& values) {
  use_library(state);
  set_index(kDropDateIndex);
  for (auto _ : state) {
    // Borrowed and handed back as the listing did (the thread keeps it).
    auto connection = quillory::initialize_database();
    if (!connection) std::abort();
    std::int64_t found = 0;
    {
      auto statement = Statement::prepare(*connection, sql);
      if (!statement) std::abort();
      must(quillory::bind_values(*statement, values));
      for (;;) {
        auto row = statement->step();
        if (!row) std::abort();
        if (!*row) break;
        ++found;
      }
    }
    if (!quillory::close_database(std::move(*connection))) std::abort();
    if (found == 0) {
      state.SkipWithError("the listing was empty");
      break;
    }
  }
}

void BM_FavoritePageBefore(benchmark::State& state) {
  run_before(state, kFavoritesBefore, {kPage, 0});
}

void BM_FavoritePageDeepBefore(benchmark::State& state) {
  run_before(state, kFavoritesBefore, {kPage, members(state.range(0), many(state), 2) / 2});
}

void BM_PersonPageBefore(benchmark::State& state) {
  run_before(state, kPersonBefore, {person(state), kPage, 0});
}

void BM_PersonPageDeepBefore(benchmark::State& state) {
  run_before(state, kPersonBefore,
             {person(state), kPage, members(state.range(0), many(state), 4) / 2});
}

void shapes(benchmark::internal::Benchmark* b) {
  b->ArgNames({"rows", "many"});
  for (const std::int64_t rows : {10'000, 100'000})
    for (const std::int64_t shape : {0, 1}) b->Args({rows, shape});
  b->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_FavoritePageBefore)->Apply(shapes);
BENCHMARK(BM_FavoritePage)->Apply(shapes);
BENCHMARK(BM_FavoritePageDeepBefore)->Apply(shapes);
BENCHMARK(BM_FavoritePageDeep)->Apply(shapes);
BENCHMARK(BM_PersonPageBefore)->Apply(shapes);
BENCHMARK(BM_PersonPage)->Apply(shapes);
BENCHMARK(BM_PersonPageDeepBefore)->Apply(shapes);
BENCHMARK(BM_PersonPageDeep)->Apply(shapes);

}  // namespace

BENCHMARK_MAIN();
