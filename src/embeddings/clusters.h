// Near-duplicate clusters of a folder's images, and the cosine distance that
// people and groups use as well (groups also score keywords by
// sigmoid_similarity).
//
// update_image_clusters reads every stored image vector of the folder, makes
// one greedy pass in read order (each image joins the nearest centroid closer
// than 0.01, the earliest cluster winning a tie, or opens a cluster of its
// own), keeps the clusters of two or more members in creation order and
// replaces the folder's duplicate_items rows with them in one transaction.
// When the folder's rows are those of its last pass in this run of the app
// with rows appended (or none), the pass resumes from that pass's state
// instead of starting over (detail/cluster_memory.h); the rows written are
// the same. The stored rows are compared with the pass's, since the review
// commands edit them between passes: those that already begin the folder's
// rows stay, the rest are written again. The vectors are read straight from
// the vector table's chunks where its storage is as expected
// (detail/vector_chunks.h), in the order the table gives them.
//
// The pass is defined by the scalar arithmetic of cosine_distance and
// add_cluster_vector (single precision, element order, no fused
// multiply-add). cluster_embeddings gives exactly the clusters of that
// definition, only faster: distances to eight centroids at a time, several
// images per sweep over the centroids, cached norms, running centroid sums
// and worker threads; every distance it compares is bit-identical to
// cosine_distance. cluster_embeddings_reference is the literal definition,
// kept for tests and benchmarks.
//
// Thread-safety: any thread; nothing is shared between calls.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/types.h"

namespace quillory {

inline constexpr float kDuplicateThreshold = 0.01f;
// Below this distance a face box is taken for the same person as a sample.
inline constexpr float kFaceMatchThreshold = 0.1f;

// 1 - dot / (|a| * |b|) in single precision; fails with "Vectors must have the
// same length" or "Vectors must not be empty". A zero vector gives NaN, which
// fails every comparison.
std::expected<float, std::string> cosine_distance(std::span<const float> a,
                                                  std::span<const float> b);

// The keyword score of the group filling pass: 1 / (1 + e^-(108.58139 * dot -
// 15.9375)) in single precision, on the raw dot product of t and x summed in
// element order (neither is normalised); fails like cosine_distance on
// vectors of unequal or zero length. sigmoid_of_dot is the same score of a
// dot product computed elsewhere in that order.
std::expected<float, std::string> sigmoid_similarity(std::span<const float> t,
                                                     std::span<const float> x);
float sigmoid_of_dot(float dot);

// Cluster::add_vector: appends a copy of v and recomputes the centroid as the
// element-wise mean of all members, summed in joining order. The caller
// appends the image id itself.
void add_cluster_vector(Cluster& cluster, std::span<const float> v);

// The kept clusters' image ids, each in joining order, clusters in creation
// order. Vectors of unequal or zero length never crash: a distance that
// cannot be computed never lets an image join.
std::vector<std::vector<std::int64_t>> cluster_embeddings(const std::vector<Embedding>& embeddings);
std::vector<std::vector<std::int64_t>> cluster_embeddings_reference(
    const std::vector<Embedding>& embeddings);

// The fast pass as a state that can be continued: extend(A) then extend(B)
// leaves exactly the clusters cluster_embeddings(A + B) gives, so a folder
// whose images were only appended to resumes where its last pass ended.
// Every image given must have `dim` elements (dim > 0); callers with vectors
// of other lengths use cluster_embeddings. Not for concurrent use.
class ClusterProgress {
 public:
  explicit ClusterProgress(std::size_t dim);
  ~ClusterProgress();
  ClusterProgress(ClusterProgress&&) noexcept;
  ClusterProgress& operator=(ClusterProgress&&) noexcept;

  void extend(std::span<const Embedding> embeddings);
  // Each image's cluster so far, in the order the images came: a cluster is
  // known by its position in creation order.
  std::span<const std::uint32_t> cluster_of() const;
  // Continues the state with images whose clusters an earlier pass over the
  // same images chose (its cluster_of), without measuring a distance: the
  // state is then bit for bit the one extend left. False, at the first
  // image whose cluster is neither an existing one nor the next new one or
  // whose length is not dim(); the state is then of no use.
  bool restore(std::span<const Embedding> embeddings, std::span<const std::uint32_t> cluster_of);
  // Room for that many more images: a long pass then never moves (copies)
  // its centroids while it grows.
  void reserve(std::size_t images);
  // As cluster_embeddings answers: clusters of two or more, creation order.
  std::vector<std::vector<std::int64_t>> kept() const;
  std::size_t dim() const { return dim_; }
  std::size_t image_count() const;
  // What the centroids, running sums and member ids occupy.
  std::size_t memory_bytes() const;

 private:
  struct State;
  std::size_t dim_;
  std::unique_ptr<State> state_;
};

Status update_image_clusters(std::int64_t folder_id);

}  // namespace quillory
