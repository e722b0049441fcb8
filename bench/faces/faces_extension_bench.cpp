// The matching of one extension run: 200 people with 5 samples each against
// 100k image boxes (image pass) and 20k video boxes (video pass), our matcher
// beside the literal pair-by-pair definition. Each reference run checks that
// both give the same labels. Candidates lie around the people's samples, some
// within the threshold and some beyond, so the comparisons are real work.
#include <benchmark/benchmark.h>

#include <map>
#include <random>
#include <vector>

#include "faces/extension.h"

namespace {

using quillory::FaceCandidate;
using quillory::FaceMatch;
using quillory::PersonSamples;

constexpr std::size_t kDim = 1152;

struct Data {
  std::map<std::int64_t, PersonSamples> people;
  std::set<std::int64_t> manual;
  std::vector<FaceCandidate> images, videos;
};

const Data& data() {
  static const Data d = [] {
    Data out;
    std::mt19937 rng(42);
    std::uniform_real_distribution<float> unit(-1.0f, 1.0f);
    std::vector<std::vector<float>> bases;
    for (std::int64_t person = 1; person <= 200; ++person) {
      std::vector<float> base(kDim);
      for (float& x : base) x = unit(rng);
      for (int s = 0; s < 5; ++s) {
        auto v = base;
        for (float& x : v) x += 0.05f * unit(rng);
        out.people[person].vectors.push_back(std::move(v));
      }
      bases.push_back(std::move(base));
    }
    std::uniform_real_distribution<float> spread(0.0f, 0.6f);
    const auto make = [&](std::size_t count, std::int64_t first_id) {
      std::vector<FaceCandidate> boxes;
      for (std::size_t i = 0; i < count; ++i) {
        auto v = bases[i % bases.size()];
        const float scale = spread(rng);
        for (float& x : v) x += scale * unit(rng);
        const auto id = first_id + static_cast<std::int64_t>(i);
        boxes.push_back({id, id, std::move(v)});
      }
      return boxes;
    };
    out.images = make(100000, 1);
    out.videos = make(20000, 1000001);
    return out;
  }();
  return d;
}

std::vector<FaceMatch> run(bool reference) {
  const Data& d = data();
  auto matches = reference
                     ? quillory::find_face_matches_reference(d.people, d.manual, d.images, true)
                     : quillory::find_face_matches(d.people, d.manual, d.images, true);
  auto videos = reference
                    ? quillory::find_face_matches_reference(d.people, d.manual, d.videos, false)
                    : quillory::find_face_matches(d.people, d.manual, d.videos, false);
  matches.insert(matches.end(), videos.begin(), videos.end());
  return matches;
}

void BM_ExtensionFast(benchmark::State& state) {
  data();
  std::vector<FaceMatch> matches;
  for (auto _ : state) {
    matches = run(false);
    benchmark::DoNotOptimize(matches.data());
  }
  state.counters["matches"] = static_cast<double>(matches.size());
}

void BM_ExtensionReference(benchmark::State& state) {
  data();
  std::vector<FaceMatch> matches;
  for (auto _ : state) {
    matches = run(true);
    benchmark::DoNotOptimize(matches.data());
  }
  state.counters["matches"] = static_cast<double>(matches.size());
  if (matches != run(false)) state.SkipWithError("labels differ from the fast matcher");
}

BENCHMARK(BM_ExtensionFast)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_ExtensionReference)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
