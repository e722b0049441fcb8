// What finding and removing the face boxes of one image costs as the
// library's boxes grow. Boxes live in a vector table that finds a row by its
// id alone; their owners are also kept in a table indexed by owner.
//   FindBoxesScan / RemoveBoxesScan:   by owner in the vector table (as before);
//   FindBoxesByOwner / RemoveBoxesByOwner: through the owner table, the vector
//                                       table then touched by id only;
//   ListFacesScan / ListFacesByOwner:  the boxes of an image with their corners
//                                       and labels, both ways.
// Each library holds `boxes` boxes, three an image. A removal runs in a
// transaction that is rolled back, so every round sees the same library.
// The goal: the owner-table forms cost the same at 100k boxes as at 1k.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/db.h"
#include "images/bench_library.h"
#include "media/face_boxes.h"

namespace {

using quillory::Connection;
using quillory::Statement;
using quillory::bench::must;
using quillory::bench::open_or_die;
using quillory::bench::step_or_die;

constexpr std::int64_t kBoxesPerImage = 3;

void fill(std::int64_t boxes) {
  Connection connection = open_or_die();
  must(connection.exec("BEGIN"));
  must(connection.exec("INSERT INTO folders (id, path) VALUES (1, '/library')"));
  auto image = Statement::prepare(connection,
                                  "INSERT INTO images (id, path, folder_id, hash, "
                                  "image_created_at, image_modified_at, face_processed) "
                                  "VALUES (?, ?, 1, ?, 0, 0, 1)");
  auto box = Statement::prepare(connection,
                                "INSERT INTO face_image_embeddings (x_start, y_start, x_end, "
                                "y_end, face_id, image_id, vector) "
                                "VALUES (0.1, 0.2, 0.3, 0.4, -1, ?, ?)");
  if (!image || !box) std::abort();
  std::vector<float> vector(1152, 0.5f);
  const auto blob = quillory::vector_to_blob(vector);
  const std::int64_t images = boxes / kBoxesPerImage;
  for (std::int64_t i = 1; i <= images; ++i) {
    must(quillory::bind_values(*image,
                               {i, "/library/" + std::to_string(i) + ".jpg", std::to_string(i)}));
    step_or_die(*image);
    for (std::int64_t b = 0; b < kBoxesPerImage; ++b) {
      must(quillory::bind_values(*box, {i, std::span<const std::byte>(blob)}));
      step_or_die(*box);
      must(quillory::record_face_box(connection, quillory::kImageFaceBoxes,
                                     connection.last_insert_rowid(), i));
    }
  }
  must(connection.exec("COMMIT"));
}

Connection open_library(benchmark::State& state) {
  quillory::bench::use_library(state.range(0), fill);
  return open_or_die();
}

// An image of the library, a different one each round.
std::int64_t image_of_round(benchmark::State& state, std::int64_t round) {
  const std::int64_t images = state.range(0) / kBoxesPerImage;
  return 1 + (round * 7919) % images;
}

void count_rows(benchmark::State& state, Statement& statement, std::int64_t image) {
  must(statement.reset());
  must(quillory::bind_values(statement, {image}));
  std::int64_t rows = 0;
  for (;;) {
    auto row = statement.step();
    if (!row) std::abort();
    if (!*row) break;
    ++rows;
  }
  if (rows != kBoxesPerImage) state.SkipWithError("wrong number of boxes");
}

void run_query(benchmark::State& state, const char* sql) {
  Connection connection = open_library(state);
  auto statement = Statement::prepare(connection, sql);
  if (!statement) std::abort();
  std::int64_t round = 0;
  for (auto _ : state) count_rows(state, *statement, image_of_round(state, round++));
}

void BM_FindBoxesScan(benchmark::State& state) {
  run_query(state, "SELECT id FROM face_image_embeddings WHERE image_id = ?");
}

void BM_FindBoxesByOwner(benchmark::State& state) {
  Connection connection = open_library(state);
  std::int64_t round = 0;
  for (auto _ : state) {
    auto boxes = quillory::face_boxes_of(connection, quillory::kImageFaceBoxes,
                                         image_of_round(state, round++));
    if (!boxes || boxes->size() != kBoxesPerImage) state.SkipWithError("wrong boxes");
  }
}

void BM_ListFacesScan(benchmark::State& state) {
  run_query(state,
            "SELECT fi.id, fi.x_start, fi.y_start, fi.x_end, fi.y_end, face_images.face_id, "
            "face_images.is_removed FROM face_image_embeddings as fi "
            "LEFT JOIN face_images ON face_images.embedding_id = fi.id WHERE fi.image_id = ?");
}

void BM_ListFacesByOwner(benchmark::State& state) {
  run_query(state,
            "SELECT fi.id, fi.x_start, fi.y_start, fi.x_end, fi.y_end, face_images.face_id, "
            "face_images.is_removed FROM face_image_boxes AS owner "
            "JOIN face_image_embeddings as fi ON fi.id = owner.id "
            "LEFT JOIN face_images ON face_images.embedding_id = fi.id "
            "WHERE owner.image_id = ? ORDER BY owner.id");
}

template <class Remove>
void run_removal(benchmark::State& state, Remove remove) {
  Connection connection = open_library(state);
  std::int64_t round = 0;
  for (auto _ : state) {
    must(connection.exec("BEGIN"));
    const bool removed = remove(connection, image_of_round(state, round++));
    state.PauseTiming();
    must(connection.exec("ROLLBACK"));
    state.ResumeTiming();
    if (!removed) state.SkipWithError("the removal failed");
  }
}

void BM_RemoveBoxesScan(benchmark::State& state) {
  run_removal(state, [](const Connection& connection, std::int64_t image) {
    return quillory::execute(connection, "DELETE FROM face_image_embeddings WHERE image_id = ?",
                             {image})
        .has_value();
  });
}

void BM_RemoveBoxesByOwner(benchmark::State& state) {
  run_removal(state, [](const Connection& connection, std::int64_t image) {
    return quillory::remove_face_boxes_of(connection, quillory::kImageFaceBoxes, image).has_value();
  });
}

void sizes(benchmark::internal::Benchmark* bench) {
  bench->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMicrosecond);
}
BENCHMARK(BM_FindBoxesScan)->Apply(sizes);
BENCHMARK(BM_FindBoxesByOwner)->Apply(sizes);
BENCHMARK(BM_ListFacesScan)->Apply(sizes);
BENCHMARK(BM_ListFacesByOwner)->Apply(sizes);
BENCHMARK(BM_RemoveBoxesScan)->Apply(sizes);
BENCHMARK(BM_RemoveBoxesByOwner)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
