// The extension pass that matches only what changed (see
// detail/extension_pass.h).
#include <cstring>

#include "embeddings/saved_decisions.h"
#include "faces/detail/extension_pass.h"

namespace quillory::faces_detail {
namespace {

// About 90 bytes per box: 128 MB per kind keeps folders of a million boxes.
constexpr std::size_t kDecisionBudget = std::size_t{128} << 20;
// Boxes gathered before one match_many call, which bounds the vector copies held at a time. 5000
// new boxes are matched as 2048, 2048 and 904.
constexpr std::size_t kChunk = 2048;

std::string_view kind(bool image_pass) { return image_pass ? "people-images" : "people-videos"; }

// Both memories are built on the first call, whichever pass asks, and last until the program ends.
// Each has the full budget to itself, so a large image pass cannot push out the video pass.
FolderPassMemory<RememberedDecisions>& memory(bool image_pass) {
  static FolderPassMemory<RememberedDecisions> images(kDecisionBudget);
  static FolderPassMemory<RememberedDecisions> videos(kDecisionBudget);
  return image_pass ? images : videos;
}

// Condenses what a choice depends on besides the box itself. Each list is preceded by its length,
// so that an id cannot pass from one list to the next and leave the sequence the same. The map and
// the set are walked in key order, so equal contents give an equal fingerprint.
VectorFingerprint criteria_fingerprint(const std::map<std::int64_t, PersonSamples>& people,
                                       const std::set<std::int64_t>& manual_boxes,
                                       bool image_pass) {
  FingerprintBuilder builder;
  builder.add(std::int64_t{image_pass});
  for (const auto& [face_id, person] : people) {
    builder.add(face_id);
    builder.add(static_cast<std::int64_t>(person.vectors.size()));
    for (const auto& v : person.vectors) builder.add(std::span<const float>(v));
    if (!image_pass) continue;  // the video pass reads no markers
    builder.add(static_cast<std::int64_t>(person.removed_boxes.size()));
    for (const std::int64_t box : person.removed_boxes) builder.add(box);
  }
  if (image_pass) {
    builder.add(static_cast<std::int64_t>(manual_boxes.size()));
    for (const std::int64_t box : manual_boxes) builder.add(box);
  }
  return builder.done();
}

// Looks only at entries with exactly one choice, as add() uses no others; -1 means nobody and
// passes.
bool only_people_chosen(const RememberedDecisions& decisions,
                        const std::map<std::int64_t, PersonSamples>& people) {
  bool only = true;
  decisions.items.for_each([&](std::int64_t, const auto&, std::span<const std::int64_t> chosen) {
    if (chosen.size() == 1 && chosen.front() != -1 && !people.contains(chosen.front())) {
      only = false;
    }
  });
  return only;
}

}  // namespace

void forget_face_decisions(Forgetting what) {
  forget_decisions(memory(true), kind(true), what);
  forget_decisions(memory(false), kind(false), what);
}

RememberingMatcher::RememberingMatcher(std::int64_t folder_id, bool image_pass,
                                       const std::map<std::int64_t, PersonSamples>& people,
                                       const std::set<std::int64_t>& manual_boxes)
    : folder_id_(folder_id),
      image_pass_(image_pass),
      matcher_(people, image_pass),
      prior_(take_decisions(memory(image_pass), kind(image_pass), folder_id)),
      criteria_(criteria_fingerprint(people, manual_boxes, image_pass)) {
  // Choices made against other samples or markers may no longer hold, so a changed fingerprint
  // drops them all and each box is matched afresh.
  if (prior_ && prior_->criteria != criteria_) prior_.reset();
  // A choice is a person of these criteria or none; a state holding another
  // (only a saved state that is not this pass's own could) is not used.
  if (prior_ && !only_people_chosen(*prior_, people)) prior_.reset();
  if (prior_) rows_.reserve(prior_->items.size() + 1);
}

// Reuses a remembered choice, "nobody" included, when box, vector bytes and media id are all as
// before; otherwise the box waits for flush().
void RememberingMatcher::add(std::int64_t media_id, std::int64_t box_id,
                             std::span<const std::byte> vector) {
  Row row{media_id, box_id, {fingerprint_bytes(vector), media_id}, -1};
  if (prior_) {
    if (const auto known = prior_->items.find(box_id, row.key); known && known->size() == 1) {
      row.chosen = known->front();
      rows_.push_back(row);
      return;
    }
  }
  // Keeps an index, taken before the push, because a growing rows_ may move its elements.
  waiting_.push_back(rows_.size());
  rows_.push_back(row);
  waiting_boxes_.push_back(box_id);
  // The vector is copied because matching happens later, when the caller's bytes may be gone.
  // Copying also avoids reading floats from unaligned bytes.
  std::vector<float>& floats = waiting_vectors_.emplace_back(vector.size() / sizeof(float));
  if (!floats.empty()) std::memcpy(floats.data(), vector.data(), floats.size() * sizeof(float));
  if (waiting_.size() == kChunk) flush();
}

// The waiting lists run in parallel: entry i of each belongs to the same box. The choices start at
// -1 and go back to their rows by index.
void RememberingMatcher::flush() {
  waiting_chosen_.assign(waiting_.size(), -1);
  matcher_.match_many(waiting_boxes_.data(), waiting_vectors_.data(), waiting_.size(),
                      waiting_chosen_.data());
  for (std::size_t i = 0; i < waiting_.size(); ++i) rows_[waiting_[i]].chosen = waiting_chosen_[i];
  matched_ += waiting_.size();
  waiting_.clear();
  waiting_boxes_.clear();
  waiting_vectors_.clear();
}

// Matches the last partial chunk, then returns the matches in the order the boxes were added.
// Boxes without a person are not returned but are remembered, so the next pass can skip them too.
std::vector<FaceMatch> RememberingMatcher::finish() {
  flush();
  std::vector<FaceMatch> matches;
  RememberedDecisions next{criteria_, {}};
  next.items.reserve(rows_.size());
  for (const Row& row : rows_) {
    if (row.chosen >= 0) matches.push_back({row.media_id, row.box_id, row.chosen});
    next.items.add(row.box_id, row.key, std::span(&row.chosen, 1));
  }
  // Every box took the choice of a saved state holding exactly them.
  const bool unchanged =
      prior_ && prior_->saved && matched_ == 0 && rows_.size() == prior_->items.size();
  // Comes after the comparison above, which reads prior_, and frees the old state before the new
  // one is stored.
  prior_.reset();
  keep_decisions(memory(image_pass_), kind(image_pass_), folder_id_, std::move(next), unchanged);
  return matches;
}

}  // namespace quillory::faces_detail
