// The last duplicate pass of each folder, kept in memory while the app runs
// so that the next pass can resume instead of starting over.
//
// The greedy pass is a pure function of the folder's (id, vector) rows in
// read order. A remembered pass holds those rows' ids and vector
// fingerprints and the pass's state after them; a new read that starts with
// exactly those rows continues from the state with the rows that follow.
// Anything else (a row gone, changed or moved) starts over.
//
// States are large (a folder of random images keeps one centroid per image,
// 4.6 KB each), so the remembered passes together stay under a byte budget
// (see embeddings/pass_memory.h for how they are kept).
//
// Thread-safety: any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "embeddings/clusters.h"
#include "embeddings/pass_memory.h"

namespace quillory {

struct RememberedPass {
  std::vector<std::int64_t> ids;  // read order
  std::vector<VectorFingerprint> fingerprints;
  ClusterProgress progress;
  std::size_t memory_bytes() const;
};

inline constexpr std::size_t kRememberedPassBudget = std::size_t{1} << 30;

std::optional<RememberedPass> take_remembered_pass(std::int64_t folder_id);
void remember_pass(std::int64_t folder_id, RememberedPass pass,
                   std::size_t budget = kRememberedPassBudget);
void forget_remembered_passes();

}  // namespace quillory
