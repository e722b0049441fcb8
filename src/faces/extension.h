// Automatic extension of a folder's people to similar face boxes.
//
// The samples are the people's manual labels on image boxes. Each pass
// attaches every candidate box (the folder's image boxes, or its video boxes)
// to the person owning the nearest sample by cosine distance, when that
// distance is below 0.1, and replaces all automatic labels of the folder's
// people in its kind of media with the result in one transaction. The image
// pass leaves hand-labelled boxes alone and never gives a box back to a
// person it was removed from.
//
// People are visited in ascending id, samples in read order, and only a
// strictly smaller distance replaces the best: ties resolve the same way on
// every run. find_face_matches computes exactly the distances of
// cosine_distance, eight samples at a time with cached norms;
// find_face_matches_reference is the literal one-pair-at-a-time form, kept
// for tests and benchmarks. While the app runs, a pass matches only the boxes
// whose choice the folder's last pass did not make for the same people and
// the same box (detail/extension_pass.h); the labels are the same as from
// matching all, and are always written again.
//
// Thread-safety: any thread; nothing is shared between calls.
#pragma once

#include <cstdint>
#include <map>
#include <set>
#include <vector>

#include "core/error.h"
#include "embeddings/clusters.h"  // kFaceMatchThreshold

namespace quillory {

struct PersonSamples {
  std::vector<std::vector<float>> vectors;
  std::set<std::int64_t> removed_boxes;  // image pass only
};

struct FaceCandidate {
  std::int64_t media_id = 0;
  std::int64_t box_id = 0;
  std::vector<float> vector;
};

struct FaceMatch {
  std::int64_t media_id = 0;
  std::int64_t box_id = 0;
  std::int64_t face_id = 0;
  bool operator==(const FaceMatch&) const = default;
};

// The people's samples prepared for matching one box at a time; `people`
// must outlive the matcher. Removed sets are honoured when use_removed is
// true.
class FaceMatcher {
 public:
  FaceMatcher(const std::map<std::int64_t, PersonSamples>& people, bool use_removed);
  static constexpr std::size_t kBatch = 4;
  // The chosen person for one box, or -1.
  std::int64_t match(std::int64_t box_id, const std::vector<float>& vector);
  // The same for `count` boxes, swept together kBatch at a time.
  void match_many(const std::int64_t* box_ids, const std::vector<float>* vectors, std::size_t count,
                  std::int64_t* chosen);

 private:
  std::int64_t match_one(std::int64_t box_id, const std::vector<float>& vector);
  std::int64_t pick(std::int64_t box_id, const float* distances) const;
  std::vector<std::int64_t> owner_;  // person of each sample, in visiting order
  std::vector<const std::set<std::int64_t>*> removed_;
  std::vector<const std::vector<float>*> samples_;  // owned by the caller's map
  std::vector<float> lanes_;                        // samples interleaved eight at a time
  std::vector<float> norms_;
  std::vector<float> distances_;
  std::size_t dim_ = 0;
  bool usable_ = false;
};

// FaceMatcher on several cores: a list of boxes is shared out among up to
// eight threads, each with a matcher of its own (a matcher keeps scratch
// space); the choices are those of one matcher. Few boxes or few samples stay
// on the calling thread.
class ParallelFaceMatcher {
 public:
  ParallelFaceMatcher(const std::map<std::int64_t, PersonSamples>& people, bool use_removed);
  void match_many(const std::int64_t* box_ids, const std::vector<float>* vectors, std::size_t count,
                  std::int64_t* chosen);

 private:
  std::vector<FaceMatcher> matchers_;
  std::size_t samples_ = 0;
};

std::vector<FaceMatch> find_face_matches(const std::map<std::int64_t, PersonSamples>& people,
                                         const std::set<std::int64_t>& manual_boxes,
                                         const std::vector<FaceCandidate>& candidates,
                                         bool use_removed);
std::vector<FaceMatch> find_face_matches_reference(
    const std::map<std::int64_t, PersonSamples>& people, const std::set<std::int64_t>& manual_boxes,
    const std::vector<FaceCandidate>& candidates, bool use_removed);

Status extend_image_faces(std::int64_t folder_id);
Status extend_video_faces(std::int64_t folder_id);

}  // namespace quillory
