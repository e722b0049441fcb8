// The fast form of the assignment (see detail/filling.h for the contract).
//
// Every sample and keyword of every active group is one probe; probes of the
// stored length live in blocks of eight for sweep_dot_blocks, so one sweep
// gives the dot products of eight candidates with all probes. A distance is
// then 1 - dot / (|sample| * |x|) with both norms computed once, a keyword
// score sigmoid_of_dot(dot): the very operations cosine_distance and
// sigmoid_similarity perform, in the same order. Pairs with a vector of
// another length go through those two functions themselves. Candidates are
// shared out among worker threads in runs of eight; each writes only its own
// candidates' decisions, and the lists are built afterwards in candidate
// order.
#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <thread>

#include "embeddings/clusters.h"
#include "embeddings/dot_blocks.h"
#include "embeddings/service_client.h"
#include "groups/detail/filling.h"

namespace quillory::groups_detail {
namespace {

constexpr std::size_t kDim = kEmbeddingLength;
constexpr std::size_t kNoProbe = SIZE_MAX;
// Below this many candidates per thread, waking threads costs more than it
// saves.
constexpr std::size_t kMinCandidatesPerThread = 64;

struct Probes {
  std::vector<float> blocks;
  std::vector<float> norms;  // of the sample probes; unused for keywords
  std::size_t stride = 0;    // dots per candidate, a multiple of eight
  std::vector<std::vector<std::size_t>> sample_probe, keyword_probe;  // per group
};

Probes make_probes(const std::vector<GroupCriteria>& groups) {
  Probes p;
  std::vector<std::span<const float>> vectors;
  const auto enlist = [&](const std::vector<std::vector<float>>& list, bool sample) {
    std::vector<std::size_t> index;
    for (const auto& v : list) {
      if (v.size() != kDim) {
        index.push_back(kNoProbe);
        continue;
      }
      index.push_back(vectors.size());
      vectors.emplace_back(v);
      p.norms.push_back(sample ? std::sqrt(self_dot(v.data(), kDim, 1)) : 0.0f);
    }
    return index;
  };
  for (const GroupCriteria& group : groups) {
    p.sample_probe.push_back(enlist(group.samples, true));
    p.keyword_probe.push_back(enlist(group.keywords, false));
  }
  p.blocks = interleave_blocks(vectors, kDim);
  p.stride = p.blocks.size() / kDim;
  return p;
}

// The scores of one candidate: from its row of swept dot products where the
// probe was swept, else pair by pair.
class CandidateScores {
 public:
  CandidateScores(const std::vector<GroupCriteria>& groups, const Probes& probes,
                  std::span<const float> x, const float* dots)
      : groups_(groups), probes_(probes), x_(x), dots_(dots) {
    if (dots_ != nullptr) norm_ = std::sqrt(self_dot(x.data(), kDim, 1));
  }

  std::optional<float> distance(std::size_t g, std::size_t j) const {
    const std::size_t p = probes_.sample_probe[g][j];
    if (dots_ != nullptr && p != kNoProbe) return 1.0f - dots_[p] / (probes_.norms[p] * norm_);
    const auto d = cosine_distance(groups_[g].samples[j], x_);
    return d ? std::optional<float>(*d) : std::nullopt;
  }

  std::optional<float> keyword(std::size_t g, std::size_t j) const {
    const std::size_t p = probes_.keyword_probe[g][j];
    if (dots_ != nullptr && p != kNoProbe) return sigmoid_of_dot(dots_[p]);
    const auto k = sigmoid_similarity(groups_[g].keywords[j], x_);
    return k ? std::optional<float>(*k) : std::nullopt;
  }

 private:
  const std::vector<GroupCriteria>& groups_;
  const Probes& probes_;
  std::span<const float> x_;
  const float* dots_;
  float norm_ = 0.0f;
};

bool meets_criteria(const GroupCriteria& group, std::size_t g, const CandidateScores& s) {
  for (std::size_t j = 0; j < group.samples.size(); ++j) {
    const auto d = s.distance(g, j);
    if (d && *d < kDistanceThreshold) return true;
  }
  for (std::size_t j = 0; j < group.keywords.size(); ++j) {
    const auto k = s.keyword(g, j);
    if (k && *k >= kKeywordThreshold) return true;
  }
  return false;
}

// The group's score under the non-repeating rule, or nothing when no
// criterion is met.
std::optional<float> group_score(const GroupCriteria& group, std::size_t g,
                                 const CandidateScores& s) {
  if (group.time_only()) return kTimeOnlyScore;
  float d = FLT_MAX;
  for (std::size_t j = 0; j < group.samples.size(); ++j) {
    const auto v = s.distance(g, j);
    if (v && *v < d) d = *v;
  }
  float k = -FLT_MAX;
  for (std::size_t j = 0; j < group.keywords.size(); ++j) {
    const auto v = s.keyword(g, j);
    if (v && *v > k) k = *v;
  }
  const bool near = d < kDistanceThreshold;
  const bool keyword = k >= kKeywordThreshold;
  if (!near && !keyword) return std::nullopt;
  return near && keyword ? std::max(1.0f - d, k) : (near ? 1.0f - d : k);
}

struct Work {
  const std::vector<GroupCriteria>& groups;
  const Candidates& candidates;
  const Probes& probes;
  const std::vector<std::int64_t>& manual;  // sorted; non-repeating only
  bool non_repeating;
  // Non-repeating: the chosen group per candidate (-1: none). Repeating:
  // one flag per candidate and group.
  std::vector<std::int32_t>& chosen;
  std::vector<std::uint8_t>& member;
};

void decide(const Work& w, std::size_t i, const float* dots) {
  const std::int64_t id = w.candidates.ids[i];
  const std::int64_t t = w.candidates.modified_at[i];
  const CandidateScores scores(w.groups, w.probes, w.candidates.vector(i), dots);
  const std::size_t n = w.groups.size();
  if (!w.non_repeating) {
    for (std::size_t g = 0; g < n; ++g) {
      const GroupCriteria& group = w.groups[g];
      if (group.is_sample(id) || group.is_removed(id) || !group.in_range(t)) continue;
      if (group.time_only() || meets_criteria(group, g, scores)) w.member[i * n + g] = 1;
    }
    return;
  }
  if (std::binary_search(w.manual.begin(), w.manual.end(), id)) return;
  float best = -std::numeric_limits<float>::infinity();
  std::int32_t chosen = -1;
  for (std::size_t g = 0; g < n; ++g) {
    const GroupCriteria& group = w.groups[g];
    if (group.is_removed(id) || !group.in_range(t)) continue;
    const auto score = group_score(group, g, scores);
    if (score && *score > best) {
      best = *score;
      chosen = static_cast<std::int32_t>(g);
    }
  }
  w.chosen[i] = chosen;
}

// Candidates [first, last), eight at a time through one sweep.
void decide_range(const Work& w, std::size_t first, std::size_t last) {
  const std::size_t stride = w.probes.stride;
  std::vector<float> dots(kDotBatch * stride);
  for (std::size_t start = first; start < last; start += kDotBatch) {
    const std::size_t count = std::min(kDotBatch, last - start);
    const float* queries[kDotBatch];
    bool swept[kDotBatch] = {};
    const float* any = nullptr;
    for (std::size_t t = 0; t < count; ++t) {
      if (w.candidates.vector(start + t).size() != kDim) continue;
      swept[t] = true;
      queries[t] = w.candidates.vector(start + t).data();
      if (any == nullptr) any = queries[t];
    }
    if (any != nullptr && stride > 0) {
      // Unused rows repeat a real candidate; their dots are ignored.
      for (std::size_t t = 0; t < kDotBatch; ++t) {
        if (t >= count || !swept[t]) queries[t] = any;
      }
      sweep_dot_blocks(w.probes.blocks.data(), kDim, 0, stride / kDotLanes, queries, dots.data(),
                       stride);
    }
    for (std::size_t t = 0; t < count; ++t) {
      decide(w, start + t, swept[t] && stride > 0 ? &dots[t * stride] : nullptr);
    }
  }
}

}  // namespace

Assignment assign_fast(const std::vector<GroupCriteria>& groups, const Candidates& candidates,
                       bool non_repeating) {
  const Probes probes = make_probes(groups);
  std::vector<std::int64_t> manual;
  if (non_repeating) {
    for (const GroupCriteria& group : groups) {
      manual.insert(manual.end(), group.sample_ids.begin(), group.sample_ids.end());
    }
    std::sort(manual.begin(), manual.end());
  }
  const std::size_t n = candidates.size();
  std::vector<std::int32_t> chosen(non_repeating ? n : 0, -1);
  std::vector<std::uint8_t> member(non_repeating ? 0 : n * groups.size(), 0);
  const Work work{groups, candidates, probes, manual, non_repeating, chosen, member};

  const std::size_t hardware = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t parts =
      std::clamp<std::size_t>(n / kMinCandidatesPerThread, 1, std::min<std::size_t>(hardware, 8));
  {
    std::vector<std::jthread> threads;
    const std::size_t runs = (n + kDotBatch - 1) / kDotBatch;
    for (std::size_t part = 1; part < parts; ++part) {
      const std::size_t first = std::min(n, runs * part / parts * kDotBatch);
      const std::size_t last = std::min(n, runs * (part + 1) / parts * kDotBatch);
      threads.emplace_back([&work, first, last] { decide_range(work, first, last); });
    }
    decide_range(work, 0, std::min(n, runs / parts * kDotBatch));
  }

  Assignment lists(groups.size());
  if (non_repeating) {
    for (std::size_t i = 0; i < n; ++i) {
      if (chosen[i] >= 0) lists[static_cast<std::size_t>(chosen[i])].push_back(candidates.ids[i]);
    }
  } else {
    for (std::size_t g = 0; g < groups.size(); ++g) {
      for (std::size_t i = 0; i < n; ++i) {
        if (member[i * groups.size() + g] != 0) lists[g].push_back(candidates.ids[i]);
      }
    }
  }
  return lists;
}

}  // namespace quillory::groups_detail
