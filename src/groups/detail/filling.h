// The assignment step of the filling pass, apart from the database, in two
// forms with identical results.
//
// assign_literal is the definition, one pair at a time: cosine_distance of
// every manual sample and sigmoid_similarity of every keyword, each summed in
// element order, groups visited in ascending id. assign_fast gives the same
// lists: the samples and keywords of all groups are swept eight at a time
// against eight candidates (sweep_dot_blocks, every lane summing in element
// order), norms are cached, and the candidates are shared out among worker
// threads; each distance and score it compares is bit-identical to the
// literal one, and the rules that follow are the same comparisons in the
// same order.
//
// A pair of vectors of unequal length, or an empty one, is skipped (it meets
// no criterion); such pairs are outside the stored data and are counted, so
// the pass can warn once.
//
// Thread-safety: pure functions of their arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "core/error.h"
#include "embeddings/pass_memory.h"

namespace quillory::groups_detail {

inline constexpr float kDistanceThreshold = 0.25f;  // strictly below qualifies
inline constexpr float kKeywordThreshold = 0.25f;   // at or above qualifies
inline constexpr float kTimeOnlyScore = 0.5f;

// What the pass knows of one active group.
struct GroupCriteria {
  std::int64_t group_id = 0;
  std::vector<std::vector<float>> samples;  // manual members with a vector
  std::vector<std::int64_t> sample_ids;     // their image ids, sorted
  std::vector<std::int64_t> removed_ids;    // removal markers, sorted
  std::vector<std::vector<float>> keywords;
  std::optional<std::int64_t> start, end;

  bool timed() const { return start.has_value() || end.has_value(); }
  bool active() const { return !samples.empty() || !keywords.empty() || timed(); }
  bool time_only() const { return timed() && samples.empty() && keywords.empty(); }
  // Inclusive at both ends; an absent bound does not limit.
  bool in_range(std::int64_t t) const { return (!start || t >= *start) && (!end || t <= *end); }
  bool is_removed(std::int64_t image_id) const;
  bool is_sample(std::int64_t image_id) const;
};

// The folder's images that have a vector, in read order. The floats live in
// large blocks that are never moved, so reading a big folder never copies
// (or briefly doubles) everything read so far.
struct Candidates {
  std::vector<std::int64_t> ids;
  std::vector<std::int64_t> modified_at;

  std::size_t size() const { return ids.size(); }
  std::span<const float> vector(std::size_t i) const { return views_[i]; }
  void add(std::int64_t id, std::int64_t modified, std::span<const float> vector);

 private:
  std::vector<std::vector<float>> blocks_;
  std::vector<std::span<const float>> views_;
};

// Per group (same order as `groups`, which must be ascending by id), the
// image ids that become its automatic members, in candidate order.
using Assignment = std::vector<std::vector<std::int64_t>>;

Assignment assign_literal(const std::vector<GroupCriteria>& groups, const Candidates& candidates,
                          bool non_repeating);
Assignment assign_fast(const std::vector<GroupCriteria>& groups, const Candidates& candidates,
                       bool non_repeating);

// How many sample, keyword and candidate vectors are not `length` floats
// long (their pairs with the others are skipped).
std::size_t count_odd_vectors(const std::vector<GroupCriteria>& groups,
                              const Candidates& candidates, std::size_t length);

// The fast assignment of one folder's pass that takes each candidate's
// decision from the folder's last pass when the criteria (every active
// group's samples, keywords, dates and removal markers, and the rule) and
// the candidate's vector and time are unchanged; only the other candidates
// are scored. Each decision is a pure function of those inputs, so the lists
// are those assign_fast gives over all candidates. The decisions are
// remembered for the next pass when finish() is called.
class RememberingAssignment {
 public:
  RememberingAssignment(std::int64_t folder_id, const std::vector<GroupCriteria>& groups,
                        bool non_repeating);
  // One candidate as read; `vector` is its stored bytes (floats, any
  // trailing bytes ignored).
  void add(std::int64_t id, std::int64_t modified_at, std::span<const std::byte> vector);
  Assignment finish();

  std::size_t total() const { return rows_.size(); }
  std::size_t scored() const { return unknown_.size(); }
  // Candidates whose vector is not kEmbeddingLength floats long.
  std::size_t odd() const { return odd_; }

 private:
  struct Row {
    std::int64_t id;
    ItemDecisions::Key key;
    std::span<const std::int64_t> known;  // in prior_, when the decision is remembered
    bool remembered;
  };
  std::int64_t folder_id_;
  const std::vector<GroupCriteria>& groups_;
  bool non_repeating_;
  std::optional<RememberedDecisions> prior_;
  VectorFingerprint criteria_;
  std::vector<Row> rows_;
  Candidates unknown_;
  std::vector<float> scratch_;
  std::size_t odd_ = 0;
};

// Drops every remembered group decision (tests, benchmarks); with
// memory_only what a start of the program drops.
void forget_group_decisions(Forgetting what = Forgetting::memory_and_files);

enum class Scoring { fast, literal };
// extend_groups with the chosen assignment form (benchmarks compare them).
Status extend_groups_with(std::int64_t folder_id, bool non_repeating_groups, Scoring scoring);

}  // namespace quillory::groups_detail
