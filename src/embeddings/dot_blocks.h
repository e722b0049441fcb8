// Dot products of many stored vectors with a few query vectors in one sweep.
//
// The stored vectors live in blocks of eight, element-major: for element i
// the eight vectors' values side by side, so one vector register holds
// element i of eight vectors and each lane sums its own products in element
// order, exactly as the scalar loop `s += a[i] * b[i]` does. With contraction
// off (the whole program is built so) every lane's sum is bit-identical to
// that scalar loop; this is what lets the fast passes (duplicate clusters,
// group filling) match their literal definitions row for row.
//
// Thread-safety: pure functions; the blocks are only read.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

namespace quillory {

inline constexpr std::size_t kDotLanes = 8;  // vectors per block
inline constexpr std::size_t kDotBatch = 8;  // queries per sweep

// dots[t * stride + v] = sum over i of stored vector v[i] * queries[t][i], in
// element order, for the vectors of blocks [first, last) and the kDotBatch
// queries (each `dim` floats long).
void sweep_dot_blocks(const float* blocks, std::size_t dim, std::size_t first, std::size_t last,
                      const float* const* queries, float* dots, std::size_t stride);

// out[l] = the dot product of lane l of block `block` with one query, in
// element order (the same sums sweep_dot_blocks gives).
void dot_block(const float* blocks, std::size_t dim, std::size_t block, const float* query,
               float* out);

// The sum of v[i * step] squared, in element order.
float self_dot(const float* v, std::size_t dim, std::size_t step);

// The vectors (each `dim` floats) laid out in blocks as above; the unused
// lanes of the last block are zero.
std::vector<float> interleave_blocks(std::span<const std::span<const float>> vectors,
                                     std::size_t dim);

}  // namespace quillory
