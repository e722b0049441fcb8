// Nearest-sample matching of face boxes, in two forms with identical results.
//
// The fast form holds every sample column-interleaved in blocks of eight, so
// one sweep over a candidate's floats yields eight dot products, each lane
// summing in element order exactly as cosine_distance does; the samples'
// norms are computed once. With contraction off, every distance equals
// cosine_distance bit for bit, and the scan that picks the best keeps the
// visiting order (people by id, samples in read order) and the strict
// comparisons of the definition.
#include <cmath>
#include <cstring>

#include "embeddings/clusters.h"
#include "faces/extension.h"

namespace quillory {
namespace {

constexpr std::size_t kLanes = 8;
typedef float Lanes __attribute__((vector_size(kLanes * sizeof(float))));

bool in_removed(const std::set<std::int64_t>* removed, std::int64_t box_id) {
  return removed != nullptr && removed->contains(box_id);
}

}  // namespace

FaceMatcher::FaceMatcher(const std::map<std::int64_t, PersonSamples>& people, bool use_removed) {
  for (const auto& [face_id, person] : people) {
    for (const auto& vector : person.vectors) {
      owner_.push_back(face_id);
      removed_.push_back(use_removed ? &person.removed_boxes : nullptr);
      samples_.push_back(&vector);
    }
  }
  if (samples_.empty()) return;
  dim_ = samples_.front()->size();
  usable_ = dim_ > 0;
  for (const auto* s : samples_) usable_ = usable_ && s->size() == dim_;
  if (!usable_) return;  // the literal form then decides, pair by pair
  const std::size_t blocks = (samples_.size() + kLanes - 1) / kLanes;
  lanes_.assign(blocks * kLanes * dim_, 0.0f);
  for (std::size_t s = 0; s < samples_.size(); ++s) {
    float* block = &lanes_[(s / kLanes) * kLanes * dim_];
    for (std::size_t k = 0; k < dim_; ++k) block[k * kLanes + s % kLanes] = (*samples_[s])[k];
    float self = 0.0f;
    for (float x : *samples_[s]) self += x * x;
    norms_.push_back(std::sqrt(self));
  }
  distances_.resize(blocks * kLanes);
}

std::int64_t FaceMatcher::match(std::int64_t box_id, const std::vector<float>& vector) {
  if (owner_.empty()) return -1;
  float best = 1.0f;
  std::int64_t chosen = -1;
  if (!usable_ || vector.size() != dim_) {
    // Stored vectors all have one length; anything else goes the literal
    // way, where a length mismatch simply never matches.
    for (std::size_t s = 0; s < owner_.size(); ++s) {
      if (in_removed(removed_[s], box_id)) continue;
      auto d = cosine_distance(*samples_[s], vector);
      if (d && *d < kFaceMatchThreshold && *d < best) {
        best = *d;
        chosen = owner_[s];
      }
    }
    return chosen;
  }
  float self = 0.0f;
  for (float x : vector) self += x * x;
  const float norm = std::sqrt(self);
  const std::size_t blocks = distances_.size() / kLanes;
  for (std::size_t b = 0; b < blocks; ++b) {
    const float* block = &lanes_[b * kLanes * dim_];
    Lanes dot = {};
    for (std::size_t k = 0; k < dim_; ++k) {
      Lanes column;
      std::memcpy(&column, block + k * kLanes, sizeof(column));
      dot += column * vector[k];
    }
    for (std::size_t l = 0; l < kLanes; ++l) {
      const std::size_t s = b * kLanes + l;
      if (s >= owner_.size()) break;
      distances_[s] = 1.0f - dot[l] / (norms_[s] * norm);
    }
  }
  for (std::size_t s = 0; s < owner_.size(); ++s) {
    if (in_removed(removed_[s], box_id)) continue;
    const float d = distances_[s];
    if (d < kFaceMatchThreshold && d < best) {
      best = d;
      chosen = owner_[s];
    }
  }
  return chosen;
}

std::vector<FaceMatch> find_face_matches(const std::map<std::int64_t, PersonSamples>& people,
                                         const std::set<std::int64_t>& manual_boxes,
                                         const std::vector<FaceCandidate>& candidates,
                                         bool use_removed) {
  FaceMatcher matcher(people, use_removed);
  std::vector<FaceMatch> matches;
  for (const FaceCandidate& c : candidates) {
    if (use_removed && manual_boxes.contains(c.box_id)) continue;
    if (std::int64_t face_id = matcher.match(c.box_id, c.vector); face_id >= 0) {
      matches.push_back({c.media_id, c.box_id, face_id});
    }
  }
  return matches;
}

std::vector<FaceMatch> find_face_matches_reference(
    const std::map<std::int64_t, PersonSamples>& people, const std::set<std::int64_t>& manual_boxes,
    const std::vector<FaceCandidate>& candidates, bool use_removed) {
  std::vector<FaceMatch> matches;
  for (const FaceCandidate& c : candidates) {
    if (use_removed && manual_boxes.contains(c.box_id)) continue;
    float best = 1.0f;
    std::int64_t chosen = -1;
    for (const auto& [face_id, person] : people) {
      if (use_removed && person.removed_boxes.contains(c.box_id)) continue;
      for (const auto& sample : person.vectors) {
        auto d = cosine_distance(sample, c.vector);
        if (d && *d < kFaceMatchThreshold && *d < best) {
          best = *d;
          chosen = face_id;
        }
      }
    }
    if (chosen >= 0) matches.push_back({c.media_id, c.box_id, chosen});
  }
  return matches;
}

}  // namespace quillory
