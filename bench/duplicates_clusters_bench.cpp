// The duplicate pass of a folder: our clustering beside the literal scalar
// definition, on the same vectors in one run. Each reference run also checks
// that both give the same clusters (the fast pass must be bit-identical).
//
// Cases: 10k and 50k random vectors (no joins: every image is compared with
// every earlier one) and 10k identical vectors (one cluster, a join per
// image). The 50k reference takes about twenty minutes and runs only with
// QUILLORY_BENCH_FULL=1 in the environment.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <map>
#include <random>
#include <string>
#include <vector>

#include "embeddings/clusters.h"

namespace {

using quillory::Embedding;
using Clusters = std::vector<std::vector<std::int64_t>>;

enum class Kind { random, identical };

const std::vector<Embedding>& dataset(Kind kind, std::size_t count) {
  static std::map<std::pair<Kind, std::size_t>, std::vector<Embedding>> cache;
  auto& data = cache[{kind, count}];
  if (!data.empty()) return data;
  std::mt19937 rng(42);
  std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
  std::vector<float> shared(1152);
  for (float& x : shared) x = uniform(rng);
  for (std::size_t i = 0; i < count; ++i) {
    std::vector<float> v = shared;
    if (kind == Kind::random) {
      for (float& x : v) x = uniform(rng);
    }
    data.push_back({static_cast<std::int64_t>(i + 1), std::move(v)});
  }
  return data;
}

std::map<std::pair<Kind, std::size_t>, Clusters>& fast_results() {
  static std::map<std::pair<Kind, std::size_t>, Clusters> results;
  return results;
}

void BM_ClusterFast(benchmark::State& state, Kind kind) {
  const auto count = static_cast<std::size_t>(state.range(0));
  const auto& data = dataset(kind, count);
  Clusters clusters;
  for (auto _ : state) {
    clusters = quillory::cluster_embeddings(data);
    benchmark::DoNotOptimize(clusters.data());
  }
  state.counters["clusters"] = static_cast<double>(clusters.size());
  fast_results()[{kind, count}] = std::move(clusters);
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
  const auto& data = dataset(kind, count);
  Clusters clusters;
  for (auto _ : state) {
    clusters = quillory::cluster_embeddings_reference(data);
    benchmark::DoNotOptimize(clusters.data());
  }
  const auto fast = fast_results().find({kind, count});
  if (fast == fast_results().end() || fast->second != clusters) {
    state.SkipWithError("the fast pass gave other clusters than the definition");
  }
}

BENCHMARK_CAPTURE(BM_ClusterFast, random, Kind::random)
    ->Arg(10000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(1);
BENCHMARK_CAPTURE(BM_ClusterReference, random, Kind::random)
    ->Arg(10000)
    ->Arg(50000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(1);
BENCHMARK_CAPTURE(BM_ClusterFast, identical, Kind::identical)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(1);
BENCHMARK_CAPTURE(BM_ClusterReference, identical, Kind::identical)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1)
    ->Repetitions(1);

}  // namespace

BENCHMARK_MAIN();
