/*
 * Builds the interleaved block layout and sums products over it, eight stored vectors at a time.
 * interleave_blocks writes the layout that sweep_dot_blocks and dot_block read. Each sum adds its
 * products strictly in element order, because reordering the additions could change the float
 * result.
 */
#include "embeddings/dot_blocks.h"

#include <cstring>

namespace quillory {
namespace {

typedef float Lanes __attribute__((vector_size(kDotLanes * sizeof(float))));

}  // namespace

__attribute__((target_clones("avx2", "default"))) void sweep_dot_blocks(
    const float* blocks, std::size_t dim, std::size_t first, std::size_t last,
    const float* const* queries, float* dots, std::size_t stride) {
  for (std::size_t b = first; b < last; ++b) {
    const float* block = blocks + b * dim * kDotLanes;
    Lanes acc[kDotBatch] = {};
    for (std::size_t i = 0; i < dim; ++i) {
      Lanes stored;
      // memcpy lets the blocks start at any float address; reading through a Lanes pointer would
      // demand the vector type's alignment.
      std::memcpy(&stored, block + i * kDotLanes, sizeof stored);
      for (std::size_t t = 0; t < kDotBatch; ++t) acc[t] = acc[t] + stored * queries[t][i];
    }
    for (std::size_t t = 0; t < kDotBatch; ++t) {
      // Whole blocks are written, unused lanes too: with last = 2 each query's row needs room for
      // 16 floats even when only 9 vectors are stored.
      std::memcpy(dots + t * stride + b * kDotLanes, &acc[t], sizeof acc[t]);
    }
  }
}

__attribute__((target_clones("avx2", "default"))) void dot_block(const float* blocks,
                                                                 std::size_t dim, std::size_t block,
                                                                 const float* query, float* out) {
  const float* b = blocks + block * dim * kDotLanes;
  Lanes acc = {};
  for (std::size_t i = 0; i < dim; ++i) {
    Lanes stored;
    std::memcpy(&stored, b + i * kDotLanes, sizeof stored);
    acc = acc + stored * query[i];
  }
  std::memcpy(out, &acc, sizeof acc);
}

float self_dot(const float* v, std::size_t dim, std::size_t step) {
  float s = 0.0f;
  for (std::size_t i = 0; i < dim; ++i) s += v[i * step] * v[i * step];
  return s;
}

std::vector<float> interleave_blocks(std::span<const std::span<const float>> vectors,
                                     std::size_t dim) {
  // Rounds up: 9 vectors take (9 + 7) / 8 = 2 blocks, none takes 0.
  const std::size_t blocks = (vectors.size() + kDotLanes - 1) / kDotLanes;
  std::vector<float> out(blocks * kDotLanes * dim, 0.0f);
  for (std::size_t v = 0; v < vectors.size(); ++v) {
    // Vector 10 goes to block 1, lane 2: it starts at 8 * dim + 2 and continues every 8 floats.
    float* column = out.data() + (v / kDotLanes) * kDotLanes * dim + v % kDotLanes;
    for (std::size_t i = 0; i < dim; ++i) column[i * kDotLanes] = vectors[v][i];
  }
  return out;
}

}  // namespace quillory
