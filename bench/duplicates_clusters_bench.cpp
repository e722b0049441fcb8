// The duplicate pass of a folder: our clustering beside the literal scalar
// definition, on the same vectors in one run.
//
// Cases: 10k, 50k and 200k random vectors (almost no joins: every image is
// compared with every earlier cluster), 50k with one image in ten a near
// copy of an earlier one, and 10k identical vectors (one cluster, a join per
// image). Full: the pass over the first N images on all cores. Resumed: that
// pass's state continued with the next 100 images, checked against a full
// pass over all N + 100. Reference: the literal definition over the first N,
// checked against the full pass; the 50k reference takes 4 to 20 minutes
// (quiet or busy machine) and runs only with QUILLORY_BENCH_FULL=1. At 200k
// it would take hours, so ReferenceEstimate times it over the first tenth of
// the images and scales by 10^2: image i is compared with every cluster open
// by then, which grows in proportion to i (almost one cluster per image on
// random vectors, nine in ten with near copies), so the pass costs in
// proportion to the square of the images (estimated_s; the clusters of the
// tenth are checked against our pass over the same tenth).
//
// cpu_s is the CPU time of all threads (the benchmark's CPU column counts
// only the main thread). Memory: peak_MB is the process's peak resident size during the case (the
// peak is reset before each case; the vectors themselves, N x 4.6 KB, are
// made before it), state_MB what the pass keeps to resume from.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <map>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "embeddings/clusters.h"
#include "process_usage.h"

namespace {

using quillory::ClusterProgress;
using quillory::Embedding;
using quillory::bench::cpu_seconds;
using quillory::bench::peak_memory_mb;
using quillory::bench::reset_peak_memory;
using Clusters = std::vector<std::vector<std::int64_t>>;

enum class Kind { random, near_copies, identical };
constexpr std::size_t kAppended = 100;
constexpr std::size_t kDim = 1152;

// count + kAppended images; the benchmarks use the first `count`.
const std::vector<Embedding>& dataset(Kind kind, std::size_t count) {
  static std::map<std::pair<Kind, std::size_t>, std::vector<Embedding>> cache;
  auto& data = cache[{kind, count}];
  if (!data.empty()) return data;
  std::mt19937 rng(42);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  std::normal_distribution<float> jitter(0.0f, 0.02f);  // cosine distance ~0.0006
  std::vector<float> shared(kDim);
  for (float& x : shared) x = uniform(rng);
  for (std::size_t i = 0; i < count + kAppended; ++i) {
    std::vector<float> v = shared;
    if (kind == Kind::near_copies && i % 10 == 9) {
      std::uniform_int_distribution<std::size_t> earlier(0, i - 1);
      v = data[earlier(rng)].vector;
      for (float& x : v) x += jitter(rng);
    } else if (kind != Kind::identical) {
      for (float& x : v) x = uniform(rng);
    }
    data.push_back({static_cast<std::int64_t>(i + 1), std::move(v)});
  }
  return data;
}

std::span<const Embedding> first(Kind kind, std::size_t count) {
  return std::span(dataset(kind, count)).first(count);
}

struct FullRun {
  Clusters clusters;
  std::optional<ClusterProgress> progress;
};

std::map<std::pair<Kind, std::size_t>, FullRun>& full_runs() {
  static std::map<std::pair<Kind, std::size_t>, FullRun> runs;
  return runs;
}

void BM_ClusterFull(benchmark::State& state, Kind kind) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const auto images = first(kind, count);
  reset_peak_memory();
  const double cpu = cpu_seconds();
  FullRun run;
  for (auto _ : state) {
    run.progress.emplace(kDim);
    run.progress->reserve(images.size());
    run.progress->extend(images);
    run.clusters = run.progress->kept();
    benchmark::DoNotOptimize(run.clusters.data());
  }
  state.counters["cpu_s"] = cpu_seconds() - cpu;
  state.counters["clusters"] = static_cast<double>(run.clusters.size());
  state.counters["peak_MB"] = peak_memory_mb();
  state.counters["state_MB"] = static_cast<double>(run.progress->memory_bytes()) / (1 << 20);
  full_runs()[{kind, count}] = std::move(run);
}

void BM_ClusterResumed(benchmark::State& state, Kind kind) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const auto found = full_runs().find({kind, count});
  if (found == full_runs().end() || !found->second.progress) {
    state.SkipWithError("the full pass did not run");
    for (auto _ : state) {
    }
    return;
  }
  ClusterProgress& progress = *found->second.progress;
  const auto appended = std::span(dataset(kind, count)).subspan(count, kAppended);
  reset_peak_memory();
  const double cpu = cpu_seconds();
  for (auto _ : state) progress.extend(appended);
  state.counters["cpu_s"] = cpu_seconds() - cpu;
  state.counters["peak_MB"] = peak_memory_mb();
  const Clusters resumed = progress.kept();
  found->second.progress.reset();
  ClusterProgress whole(kDim);  // what cluster_embeddings does, without a copy of the vectors
  whole.reserve(dataset(kind, count).size());
  whole.extend(dataset(kind, count));
  if (resumed != whole.kept()) {
    state.SkipWithError("the resumed pass gave other clusters than a full one");
  }
}

void BM_ClusterReference(benchmark::State& state, Kind kind) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const char* full = getenv("QUILLORY_BENCH_FULL");
  if (count > 10000 && (full == nullptr || std::string(full) != "1")) {
    state.SkipWithError("set QUILLORY_BENCH_FULL=1 for the long reference runs");
    for (auto _ : state) {
    }
    return;
  }
  const auto images = first(kind, count);
  const std::vector<Embedding> embeddings(images.begin(), images.end());
  Clusters clusters;
  for (auto _ : state) {
    clusters = quillory::cluster_embeddings_reference(embeddings);
    benchmark::DoNotOptimize(clusters.data());
  }
  const auto fast = full_runs().find({kind, count});
  if (fast == full_runs().end() || fast->second.clusters != clusters) {
    state.SkipWithError("the fast pass gave other clusters than the definition");
  }
}

void BM_ClusterReferenceEstimate(benchmark::State& state, Kind kind) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const std::size_t sample = count / 10;
  const auto images = std::span(dataset(kind, count)).first(sample);
  const std::vector<Embedding> embeddings(images.begin(), images.end());
  Clusters clusters;
  const auto started = std::chrono::steady_clock::now();
  for (auto _ : state) {
    clusters = quillory::cluster_embeddings_reference(embeddings);
    benchmark::DoNotOptimize(clusters.data());
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  state.counters["sample"] = static_cast<double>(sample);
  state.counters["estimated_s"] = seconds * 100.0;
  ClusterProgress ours(kDim);
  ours.extend(images);
  if (ours.kept() != clusters) {
    state.SkipWithError("the fast pass gave other clusters than the definition");
  }
}

void once(benchmark::internal::Benchmark* b) {
  b->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(1);
}

BENCHMARK_CAPTURE(BM_ClusterFull, random, Kind::random)->Arg(10000)->Arg(50000)->Apply(once);
BENCHMARK_CAPTURE(BM_ClusterResumed, random, Kind::random)->Arg(10000)->Arg(50000)->Apply(once);
BENCHMARK_CAPTURE(BM_ClusterReference, random, Kind::random)->Arg(10000)->Arg(50000)->Apply(once);
BENCHMARK_CAPTURE(BM_ClusterFull, near_copies, Kind::near_copies)->Arg(50000)->Apply(once);
BENCHMARK_CAPTURE(BM_ClusterResumed, near_copies, Kind::near_copies)->Arg(50000)->Apply(once);
BENCHMARK_CAPTURE(BM_ClusterReference, near_copies, Kind::near_copies)->Arg(50000)->Apply(once);
BENCHMARK_CAPTURE(BM_ClusterReferenceEstimate, near_copies, Kind::near_copies)
    ->Arg(50000)
    ->Apply(once);
BENCHMARK_CAPTURE(BM_ClusterFull, identical, Kind::identical)->Arg(10000)->Apply(once);
BENCHMARK_CAPTURE(BM_ClusterResumed, identical, Kind::identical)->Arg(10000)->Apply(once);
BENCHMARK_CAPTURE(BM_ClusterReference, identical, Kind::identical)->Arg(10000)->Apply(once);
BENCHMARK_CAPTURE(BM_ClusterFull, random, Kind::random)->Arg(200000)->Apply(once);
BENCHMARK_CAPTURE(BM_ClusterResumed, random, Kind::random)->Arg(200000)->Apply(once);
BENCHMARK_CAPTURE(BM_ClusterReferenceEstimate, random, Kind::random)->Arg(200000)->Apply(once);

}  // namespace

BENCHMARK_MAIN();
