// The assignment exactly as defined, one pair of vectors at a time: the
// yardstick of assign_fast, and what the benchmark measures it against.
#include <algorithm>
#include <cfloat>
#include <limits>

#include "embeddings/clusters.h"
#include "groups/detail/filling.h"

namespace quillory::groups_detail {
namespace {

// Expects ids in ascending order, since a binary search over unsorted ids can miss one that is
// there. An empty list answers false.
bool sorted_contains(const std::vector<std::int64_t>& ids, std::int64_t id) {
  return std::binary_search(ids.begin(), ids.end(), id);
}

// The best (smallest) distance to the group's samples; FLT_MAX without one.
float best_distance(const GroupCriteria& group, std::span<const float> x) {
  // With no usable pair the result stays FLT_MAX, which fails the test against kDistanceThreshold,
  // so a group without samples needs no separate check.
  float best = FLT_MAX;
  for (const auto& sample : group.samples) {
    const auto d = cosine_distance(sample, x);
    if (d && *d < best) best = *d;
  }
  return best;
}

// The best (largest) keyword score; -FLT_MAX without a keyword.
float best_keyword(const GroupCriteria& group, std::span<const float> x) {
  float best = -FLT_MAX;
  for (const auto& keyword : group.keywords) {
    const auto k = sigmoid_similarity(keyword, x);
    if (k && *k > best) best = *k;
  }
  return best;
}

// Under the repeating rule a search stops at its first qualifying pair.
bool meets_criteria(const GroupCriteria& group, std::span<const float> x) {
  // Distance is tested strictly and keyword score inclusively: a distance of exactly 0.25 does not
  // qualify, a score of exactly 0.25 does.
  for (const auto& sample : group.samples) {
    const auto d = cosine_distance(sample, x);
    if (d && *d < kDistanceThreshold) return true;
  }
  for (const auto& keyword : group.keywords) {
    const auto k = sigmoid_similarity(keyword, x);
    if (k && *k >= kKeywordThreshold) return true;
  }
  return false;
}

}  // namespace

bool GroupCriteria::is_removed(std::int64_t image_id) const {
  return sorted_contains(removed_ids, image_id);
}

bool GroupCriteria::is_sample(std::int64_t image_id) const {
  return sorted_contains(sample_ids, image_id);
}

void Candidates::add(std::int64_t id, std::int64_t modified, std::span<const float> vector) {
  // About 4.7 MB per block; a block is never filled beyond what it reserved.
  constexpr std::size_t kBlockFloats = std::size_t{1152} * 1024;
  // Opens a new block when the free room is too small, so the insert below never reallocates and
  // the addresses already held in views_ stay valid. Growing blocks_ itself moves the inner
  // vectors but keeps their heap buffers. At 1152 floats per vector, one block takes exactly 1024
  // of them.
  if (blocks_.empty() || blocks_.back().capacity() - blocks_.back().size() < vector.size()) {
    blocks_.emplace_back().reserve(std::max(kBlockFloats, vector.size()));
  }
  std::vector<float>& block = blocks_.back();
  const std::size_t start = block.size();
  block.insert(block.end(), vector.begin(), vector.end());
  views_.emplace_back(block.data() + start, vector.size());
  ids.push_back(id);
  modified_at.push_back(modified);
}

std::size_t count_odd_vectors(const std::vector<GroupCriteria>& groups,
                              const Candidates& candidates, std::size_t length) {
  std::size_t odd = 0;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    odd += candidates.vector(i).size() != length ? 1 : 0;
  }
  for (const GroupCriteria& group : groups) {
    for (const auto* list : {&group.samples, &group.keywords}) {
      // An empty vector counts as odd too, unless the asked length is 0.
      odd += static_cast<std::size_t>(std::count_if(
          list->begin(), list->end(), [&](const auto& v) { return v.size() != length; }));
    }
  }
  return odd;
}

Assignment assign_literal(const std::vector<GroupCriteria>& groups, const Candidates& candidates,
                          bool non_repeating) {
  Assignment lists(groups.size());
  // Repeating rule: groups are judged independently, so one image can land in several lists. Only
  // this group's own samples and removals exclude it.
  if (!non_repeating) {
    for (std::size_t g = 0; g < groups.size(); ++g) {
      const GroupCriteria& group = groups[g];
      for (std::size_t i = 0; i < candidates.size(); ++i) {
        const std::int64_t id = candidates.ids[i];
        if (group.is_sample(id) || group.is_removed(id)) continue;
        if (!group.in_range(candidates.modified_at[i])) continue;
        if (group.time_only() || meets_criteria(group, candidates.vector(i))) {
          lists[g].push_back(id);
        }
      }
    }
    return lists;
  }
  std::vector<std::int64_t> manual;
  for (const GroupCriteria& group : groups) {
    manual.insert(manual.end(), group.sample_ids.begin(), group.sample_ids.end());
  }
  // Joining sorted lists does not give a sorted one ({1, 9} then {4}), and sorted_contains needs
  // the order. Repeated ids do no harm. A manual member of one group is thereby kept out of the
  // automatic lists of all groups.
  std::sort(manual.begin(), manual.end());
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    const std::int64_t id = candidates.ids[i];
    if (sorted_contains(manual, id)) continue;
    const auto x = candidates.vector(i);
    float best = -std::numeric_limits<float>::infinity();
    // An index one past the last group means that no group has qualified yet.
    std::size_t chosen = groups.size();
    for (std::size_t g = 0; g < groups.size(); ++g) {
      const GroupCriteria& group = groups[g];
      if (group.is_removed(id) || !group.in_range(candidates.modified_at[i])) continue;
      float score = kTimeOnlyScore;
      if (!group.time_only()) {
        const float d = best_distance(group, x);
        const float k = best_keyword(group, x);
        const bool near = d < kDistanceThreshold;
        const bool keyword = k >= kKeywordThreshold;
        if (!near && !keyword) continue;
        // Puts distance and keyword score on one scale where larger is better. With d = 0.2 and k
        // = 0.6 the score is max(0.8, 0.6) = 0.8; with d = 0.3 and k = 0.3 only the keyword
        // qualifies and the score is 0.3. A near sample scores above 0.75 and so beats a time-only
        // group's 0.5, while a keyword alone must exceed 0.5 to do so.
        score = near && keyword ? std::max(1.0f - d, k) : (near ? 1.0f - d : k);
      }
      // The strict comparison leaves a tie with the group visited first, which is the one with the
      // lowest id.
      if (score > best) {
        best = score;
        chosen = g;
      }
    }
    if (chosen < groups.size()) lists[chosen].push_back(id);
  }
  return lists;
}

}  // namespace quillory::groups_detail
