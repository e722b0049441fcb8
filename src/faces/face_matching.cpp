// Nearest-sample matching of face boxes, in two forms with identical results.
//
// The fast form holds every sample column-interleaved in blocks of eight, so
// one sweep over a candidate's floats yields eight dot products, each lane
// summing in element order exactly as cosine_distance does; the samples'
// norms are computed once. With contraction off, every distance equals
// cosine_distance bit for bit, and the scan that picks the best keeps the
// visiting order (people by id, samples in read order) and the strict
// comparisons of the definition.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <thread>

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
}

namespace {

// Dot products of one block of eight samples with one or four boxes in one
// sweep: the four accumulators are independent, so the adds overlap instead
// of waiting on each other, while each lane still sums its pair in element
// order.
__attribute__((target_clones("avx2", "default"))) void block_dots_1(const float* block,
                                                                    const float* box,
                                                                    std::size_t dim, Lanes* out) {
  Lanes a0 = {};
  for (std::size_t k = 0; k < dim; ++k) {
    Lanes column;
    std::memcpy(&column, block + k * kLanes, sizeof(column));
    a0 += column * box[k];
  }
  out[0] = a0;
}

// Named accumulators keep all four in registers; with AVX2 a block is one
// register. Contraction stays off, so every lane's sum is unchanged.
__attribute__((target_clones("avx2", "default"))) void block_dots_4(const float* block,
                                                                    const float* const* boxes,
                                                                    std::size_t dim, Lanes* out) {
  Lanes a0 = {}, a1 = {}, a2 = {}, a3 = {};
  const float *b0 = boxes[0], *b1 = boxes[1], *b2 = boxes[2], *b3 = boxes[3];
  for (std::size_t k = 0; k < dim; ++k) {
    Lanes column;
    std::memcpy(&column, block + k * kLanes, sizeof(column));
    a0 += column * b0[k];
    a1 += column * b1[k];
    a2 += column * b2[k];
    a3 += column * b3[k];
  }
  out[0] = a0;
  out[1] = a1;
  out[2] = a2;
  out[3] = a3;
}

}  // namespace

std::int64_t FaceMatcher::match(std::int64_t box_id, const std::vector<float>& vector) {
  std::int64_t chosen = -1;
  match_many(&box_id, &vector, 1, &chosen);
  return chosen;
}

void FaceMatcher::match_many(const std::int64_t* box_ids, const std::vector<float>* vectors,
                             std::size_t count, std::int64_t* chosen) {
  for (std::size_t first = 0; first < count; first += kBatch) {
    const std::size_t n = std::min(kBatch, count - first);
    bool fast = usable_;
    for (std::size_t q = 0; q < n; ++q) fast = fast && vectors[first + q].size() == dim_;
    if (!fast || n < kBatch) {
      for (std::size_t q = 0; q < n; ++q) {
        chosen[first + q] = match_one(box_ids[first + q], vectors[first + q]);
      }
      continue;
    }
    const float* boxes[kBatch];
    float box_norms[kBatch];
    for (std::size_t q = 0; q < kBatch; ++q) {
      boxes[q] = vectors[first + q].data();
      float self = 0.0f;
      for (float x : vectors[first + q]) self += x * x;
      box_norms[q] = std::sqrt(self);
    }
    const std::size_t blocks = norms_.size() / kLanes + (norms_.size() % kLanes != 0);
    distances_.resize(blocks * kLanes * kBatch);
    for (std::size_t b = 0; b < blocks; ++b) {
      Lanes dots[kBatch];
      block_dots_4(&lanes_[b * kLanes * dim_], boxes, dim_, dots);
      for (std::size_t q = 0; q < kBatch; ++q) {
        for (std::size_t l = 0; l < kLanes; ++l) {
          const std::size_t s = b * kLanes + l;
          if (s >= owner_.size()) break;
          distances_[q * owner_.size() + s] = 1.0f - dots[q][l] / (norms_[s] * box_norms[q]);
        }
      }
    }
    for (std::size_t q = 0; q < kBatch; ++q) {
      chosen[first + q] = pick(box_ids[first + q], &distances_[q * owner_.size()]);
    }
  }
}

std::int64_t FaceMatcher::pick(std::int64_t box_id, const float* distances) const {
  float best = 1.0f;
  std::int64_t chosen = -1;
  for (std::size_t s = 0; s < owner_.size(); ++s) {
    if (in_removed(removed_[s], box_id)) continue;
    const float d = distances[s];
    if (d < kFaceMatchThreshold && d < best) {
      best = d;
      chosen = owner_[s];
    }
  }
  return chosen;
}

std::int64_t FaceMatcher::match_one(std::int64_t box_id, const std::vector<float>& vector) {
  if (owner_.empty()) return -1;
  if (!usable_ || vector.size() != dim_) {
    // Stored vectors all have one length; anything else goes the literal
    // way, where a length mismatch simply never matches.
    std::vector<float> distances(owner_.size());
    for (std::size_t s = 0; s < owner_.size(); ++s) {
      auto d = cosine_distance(*samples_[s], vector);
      distances[s] = d ? *d : std::nanf("");
    }
    return pick(box_id, distances.data());
  }
  const float* box = vector.data();
  float self = 0.0f;
  for (float x : vector) self += x * x;
  const float norm = std::sqrt(self);
  const std::size_t blocks = norms_.size() / kLanes + (norms_.size() % kLanes != 0);
  distances_.resize(std::max(distances_.size(), blocks * kLanes));
  for (std::size_t b = 0; b < blocks; ++b) {
    Lanes dot[1];
    block_dots_1(&lanes_[b * kLanes * dim_], box, dim_, dot);
    for (std::size_t l = 0; l < kLanes; ++l) {
      const std::size_t s = b * kLanes + l;
      if (s >= owner_.size()) break;
      distances_[s] = 1.0f - dot[0][l] / (norms_[s] * norm);
    }
  }
  return pick(box_id, distances_.data());
}

ParallelFaceMatcher::ParallelFaceMatcher(const std::map<std::int64_t, PersonSamples>& people,
                                         bool use_removed) {
  for (const auto& entry : people) samples_ += entry.second.vectors.size();
  const std::size_t hardware = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t threads = samples_ == 0 ? 1 : std::min<std::size_t>(hardware, 8);
  for (std::size_t t = 0; t < threads; ++t) matchers_.emplace_back(people, use_removed);
}

void ParallelFaceMatcher::match_many(const std::int64_t* box_ids, const std::vector<float>* vectors,
                                     std::size_t count, std::int64_t* chosen) {
  // Below this many box-sample pairs per thread, starting one costs more
  // than it saves.
  constexpr std::size_t kMinPairsPerThread = 1 << 15;
  const std::size_t parts =
      std::clamp<std::size_t>(count * samples_ / kMinPairsPerThread, 1, matchers_.size());
  const auto slice = [&](std::size_t part) {
    const std::size_t first = count * part / parts;
    const std::size_t last = count * (part + 1) / parts;
    matchers_[part].match_many(box_ids + first, vectors + first, last - first, chosen + first);
  };
  std::vector<std::jthread> threads;
  for (std::size_t part = 1; part < parts; ++part) threads.emplace_back(slice, part);
  slice(0);
}

std::vector<FaceMatch> find_face_matches(const std::map<std::int64_t, PersonSamples>& people,
                                         const std::set<std::int64_t>& manual_boxes,
                                         const std::vector<FaceCandidate>& candidates,
                                         bool use_removed) {
  std::vector<FaceMatch> matches;
  if (people.empty()) return matches;
  std::vector<const FaceCandidate*> kept;
  std::vector<std::int64_t> ids;
  std::vector<std::vector<float>> vectors;
  for (const FaceCandidate& c : candidates) {
    if (use_removed && manual_boxes.contains(c.box_id)) continue;
    kept.push_back(&c);
    ids.push_back(c.box_id);
    vectors.push_back(c.vector);
  }
  std::vector<std::int64_t> chosen(kept.size(), -1);
  ParallelFaceMatcher(people, use_removed)
      .match_many(ids.data(), vectors.data(), kept.size(), chosen.data());
  for (std::size_t i = 0; i < kept.size(); ++i) {
    if (chosen[i] >= 0) matches.push_back({kept[i]->media_id, kept[i]->box_id, chosen[i]});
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
