// The clustering arithmetic exactly as defined: the yardstick the fast pass
// must match bit for bit.
#include <cmath>

#include "embeddings/clusters.h"

namespace quillory {

std::expected<float, std::string> cosine_distance(std::span<const float> a,
                                                  std::span<const float> b) {
  if (a.size() != b.size()) return std::unexpected("Vectors must have the same length");
  if (a.empty()) return std::unexpected("Vectors must not be empty");
  float dot = 0.0f;
  float sa = 0.0f;
  float sb = 0.0f;
  for (std::size_t i = 0; i < a.size(); ++i) {
    dot += a[i] * b[i];
    sa += a[i] * a[i];
    sb += b[i] * b[i];
  }
  // The two roots are taken separately and then multiplied; the root of sa * sb could round
  // differently and break the bit-for-bit match.
  return 1.0f - dot / (std::sqrt(sa) * std::sqrt(sb));
}

float sigmoid_of_dot(float dot) {
  constexpr float kScale = 108.58139f;
  constexpr float kShift = 15.9375f;
  // The score is 0.5 where z is 0, at a dot product of about 0.1468 (15.9375 / 108.58139); larger
  // dot products score higher.
  const float z = kScale * dot - kShift;
  return 1.0f / (1.0f + std::exp(-z));
}

std::expected<float, std::string> sigmoid_similarity(std::span<const float> t,
                                                     std::span<const float> x) {
  if (t.size() != x.size()) return std::unexpected("Vectors must have the same length");
  if (t.empty()) return std::unexpected("Vectors must not be empty");
  float dot = 0.0f;
  for (std::size_t i = 0; i < t.size(); ++i) dot += t[i] * x[i];
  return sigmoid_of_dot(dot);
}

void add_cluster_vector(Cluster& cluster, std::span<const float> v) {
  cluster.vectors.emplace_back(v.begin(), v.end());
  // The sum restarts from zero over every member, so the rounding depends only on joining order.
  // Scaling the old centroid up and adding v would give other bits.
  std::vector<float> sum(v.size(), 0.0f);
  for (const auto& member : cluster.vectors) {
    // A shorter member cuts the centroid to its length, which keeps both indexes in range.
    const std::size_t n = std::min(sum.size(), member.size());
    sum.resize(n);
    for (std::size_t k = 0; k < n; ++k) sum[k] = sum[k] + member[k];
  }
  const float count = static_cast<float>(cluster.vectors.size());
  for (float& x : sum) x /= count;
  cluster.centroid = std::move(sum);
}

std::vector<std::vector<std::int64_t>> cluster_embeddings_reference(
    const std::vector<Embedding>& embeddings) {
  std::vector<Cluster> clusters;
  for (const Embedding& e : embeddings) {
    float best = 100.0f;
    // Points into clusters, so it must be used before the push_back below, which may reallocate.
    Cluster* chosen = nullptr;
    for (Cluster& cluster : clusters) {
      auto d = cosine_distance(cluster.centroid, e.vector);
      // With distances 0.004, 0.002 and 0.002 the second cluster is chosen: the strict comparison
      // keeps the earlier of equals. A failed distance skips the cluster.
      if (d && *d < kDuplicateThreshold && *d < best) {
        best = *d;
        chosen = &cluster;
      }
    }
    if (chosen != nullptr) {
      add_cluster_vector(*chosen, e.vector);
      chosen->image_ids.push_back(e.id);
    } else {
      // The mean of one vector is that vector, so it serves as centroid unchanged.
      clusters.push_back(Cluster{e.vector, {e.vector}, {e.id}});
    }
  }
  std::vector<std::vector<std::int64_t>> kept;
  for (Cluster& cluster : clusters) {
    if (cluster.image_ids.size() >= 2) kept.push_back(std::move(cluster.image_ids));
  }
  return kept;
}

}  // namespace quillory
