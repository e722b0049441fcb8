// The group pass that scores only what changed (see detail/filling.h).
//
// The criteria are fingerprinted whole: any change to a group (a sample, a
// keyword, a date, a removal marker, a group becoming active or not) or to
// the rule scores every candidate again, since it can change any decision.
// A candidate is known by its image id, the fingerprint of its stored vector
// and its modification time, which are all a decision reads of it.
#include <cstring>

#include "embeddings/saved_decisions.h"
#include "embeddings/service_client.h"
#include "groups/detail/filling.h"

namespace quillory::groups_detail {
namespace {

// A folder's decisions are about 100 bytes per image: 256 MB keeps several
// folders of 200,000 images.
constexpr std::size_t kDecisionBudget = std::size_t{256} << 20;
constexpr std::string_view kKind = "groups";

FolderPassMemory<RememberedDecisions>& memory() {
  static FolderPassMemory<RememberedDecisions> kept(kDecisionBudget);
  return kept;
}

void add_optional(FingerprintBuilder& builder, const std::optional<std::int64_t>& value) {
  builder.add(std::int64_t{value.has_value()});
  builder.add(value.value_or(0));
}

void add_vectors(FingerprintBuilder& builder, const std::vector<std::vector<float>>& vectors) {
  builder.add(static_cast<std::int64_t>(vectors.size()));
  for (const auto& v : vectors) builder.add(std::span<const float>(v));
}

void add_ids(FingerprintBuilder& builder, const std::vector<std::int64_t>& ids) {
  builder.add(std::as_bytes(std::span(ids)));
}

VectorFingerprint criteria_fingerprint(const std::vector<GroupCriteria>& groups,
                                       bool non_repeating) {
  FingerprintBuilder builder;
  builder.add(std::int64_t{non_repeating});
  builder.add(static_cast<std::int64_t>(groups.size()));
  for (const GroupCriteria& group : groups) {
    builder.add(group.group_id);
    add_optional(builder, group.start);
    add_optional(builder, group.end);
    add_vectors(builder, group.samples);
    add_ids(builder, group.sample_ids);
    add_ids(builder, group.removed_ids);
    add_vectors(builder, group.keywords);
  }
  return builder.done();
}

}  // namespace

void forget_group_decisions(Forgetting what) { forget_decisions(memory(), kKind, what); }

RememberingAssignment::RememberingAssignment(std::int64_t folder_id,
                                             const std::vector<GroupCriteria>& groups,
                                             bool non_repeating)
    : folder_id_(folder_id),
      groups_(groups),
      non_repeating_(non_repeating),
      prior_(take_decisions(memory(), kKind, folder_id)),
      criteria_(criteria_fingerprint(groups, non_repeating)) {
  if (prior_ && prior_->criteria != criteria_) prior_.reset();
  // Decisions name groups by position: one beyond the groups (only a saved
  // state that is not this pass's own could hold it) would be written out
  // of bounds, so such a state is not used at all.
  if (prior_ && !prior_->items.all_values_below(static_cast<std::int64_t>(groups.size()))) {
    prior_.reset();
  }
  if (prior_) rows_.reserve(prior_->items.size() + 1);
}

void RememberingAssignment::add(std::int64_t id, std::int64_t modified_at,
                                std::span<const std::byte> vector) {
  const std::size_t floats = vector.size() / sizeof(float);
  if (floats != kEmbeddingLength) ++odd_;
  Row row{id, {fingerprint_bytes(vector), modified_at}, {}, false};
  if (prior_) {
    if (const auto known = prior_->items.find(id, row.key)) {
      row.known = *known;
      row.remembered = true;
      rows_.push_back(row);
      return;
    }
  }
  scratch_.resize(floats);
  if (floats > 0) std::memcpy(scratch_.data(), vector.data(), floats * sizeof(float));
  unknown_.add(id, modified_at, scratch_);
  rows_.push_back(row);
}

Assignment RememberingAssignment::finish() {
  const Assignment scored = assign_fast(groups_, unknown_, non_repeating_);
  // Each scored candidate's groups, in candidate order: the lists are in
  // candidate order, so one cursor per group walks them all once.
  std::vector<std::int64_t> joined;
  std::vector<std::size_t> joined_end;
  joined_end.reserve(unknown_.size());
  std::vector<std::size_t> cursor(groups_.size(), 0);
  for (std::size_t i = 0; i < unknown_.size(); ++i) {
    for (std::size_t g = 0; g < groups_.size(); ++g) {
      if (cursor[g] < scored[g].size() && scored[g][cursor[g]] == unknown_.ids[i]) {
        joined.push_back(static_cast<std::int64_t>(g));
        ++cursor[g];
      }
    }
    joined_end.push_back(joined.size());
  }

  Assignment lists(groups_.size());
  RememberedDecisions next{criteria_, {}};
  next.items.reserve(rows_.size());
  std::size_t next_scored = 0;
  for (const Row& row : rows_) {
    std::span<const std::int64_t> groups = row.known;
    if (!row.remembered) {
      const std::size_t begin = next_scored == 0 ? 0 : joined_end[next_scored - 1];
      groups = std::span(joined).subspan(begin, joined_end[next_scored] - begin);
      ++next_scored;
    }
    for (const std::int64_t g : groups) lists[static_cast<std::size_t>(g)].push_back(row.id);
    next.items.add(row.id, row.key, groups);
  }
  // Every candidate took the decision of a saved state holding exactly them.
  const bool unchanged =
      prior_ && prior_->saved && unknown_.size() == 0 && rows_.size() == prior_->items.size();
  prior_.reset();
  keep_decisions(memory(), kKind, folder_id_, std::move(next), unchanged);
  return lists;
}

}  // namespace quillory::groups_detail
