// The extension passes with a choice of matching form, and the decisions
// they remember between runs.
//
// The fast form matches only the boxes whose choice the folder's last pass of
// the same kind did not make for the same inputs: the people's samples and
// removal markers and the hand-labelled boxes (all fingerprinted together),
// and the box's own vector and image or video. Any change to the people
// matches every box again. The literal form matches every box one pair at a
// time (find_face_matches_reference) and neither reads nor keeps decisions;
// tests and benchmarks check the fast form against it.
//
// Thread-safety: any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <vector>

#include "core/error.h"
#include "embeddings/pass_memory.h"
#include "faces/extension.h"

namespace quillory::faces_detail {

enum class Matching { fast, literal };

Status extend_faces_with(std::int64_t folder_id, bool image_pass, Matching matching);

// The fast matching of one pass over a folder's boxes: boxes are given one
// at a time as read, those with a remembered choice take it, the others are
// matched a chunk at a time on every core. finish() answers the matches in
// read order and remembers every box's choice for the folder's next pass.
class RememberingMatcher {
 public:
  RememberingMatcher(std::int64_t folder_id, bool image_pass,
                     const std::map<std::int64_t, PersonSamples>& people,
                     const std::set<std::int64_t>& manual_boxes);
  // `vector`: the box's stored bytes.
  void add(std::int64_t media_id, std::int64_t box_id, std::span<const std::byte> vector);
  std::vector<FaceMatch> finish();

  std::size_t total() const { return rows_.size(); }
  std::size_t matched() const { return matched_; }

 private:
  struct Row {
    std::int64_t media_id, box_id;
    ItemDecisions::Key key;
    std::int64_t chosen;  // a face id, -1 for none
  };
  void flush();

  std::int64_t folder_id_;
  bool image_pass_;
  ParallelFaceMatcher matcher_;
  std::optional<RememberedDecisions> prior_;
  VectorFingerprint criteria_;
  std::vector<Row> rows_;
  // Boxes waiting for the matcher: their rows and vectors.
  std::vector<std::size_t> waiting_;
  std::vector<std::int64_t> waiting_boxes_, waiting_chosen_;
  std::vector<std::vector<float>> waiting_vectors_;
  std::size_t matched_ = 0;
};

// Drops every remembered face decision (tests, benchmarks); with
// memory_only what a start of the program drops.
void forget_face_decisions(Forgetting what = Forgetting::memory_and_files);

}  // namespace quillory::faces_detail
