// The last duplicate pass of each folder, kept in memory while the app runs
// so that the next pass can resume instead of starting over.
//
// The greedy pass is a pure function of the folder's (id, vector) rows in
// read order. A remembered pass holds those rows' ids and vector
// fingerprints and the pass's state after them; a new read that starts with
// exactly those rows continues from the state with the rows that follow.
// Anything else (a row gone, changed or moved) starts over.
//
// After each pass the state is also saved (embeddings/pass_state_file.h) as
// those ids and fingerprints and each row's cluster, a few dozen bytes a
// row: the first pass after a start reads every vector once and rebuilds
// the centroids from them in that order, the same bits the pass left, with
// no distance measured; rows that no longer begin with the saved ones start
// over.
//
// States are large (a folder of random images keeps one centroid per image,
// 4.6 KB each), so the remembered passes together stay under a byte budget
// (see embeddings/pass_memory.h for how they are kept).
//
// Thread-safety: any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "embeddings/clusters.h"
#include "embeddings/pass_memory.h"

namespace quillory {

struct RememberedPass {
  std::vector<std::int64_t> ids;  // read order
  std::vector<VectorFingerprint> fingerprints;
  ClusterProgress progress;
  bool saved = false;  // the saved state is this one
  std::size_t memory_bytes() const;
};

// A saved pass: the rows it went through and each row's cluster.
struct SavedPass {
  std::vector<std::int64_t> ids;
  std::vector<VectorFingerprint> fingerprints;
  std::uint64_t dim = 0;
  std::vector<std::uint32_t> cluster_of;
};

inline constexpr std::size_t kRememberedPassBudget = std::size_t{1} << 30;

std::optional<RememberedPass> take_remembered_pass(std::int64_t folder_id);
void remember_pass(std::int64_t folder_id, RememberedPass pass,
                   std::size_t budget = kRememberedPassBudget);
// The saved state when its file is whole and consistent in itself (its
// rows are for the caller to compare).
std::optional<SavedPass> load_saved_pass(std::int64_t folder_id);
bool save_pass(std::int64_t folder_id, const RememberedPass& pass);
void forget_remembered_passes(Forgetting what = Forgetting::memory_and_files);

// Runs in every duplicate pass after the vectors are read and before the rows
// are written (tests change the database there, as a file deleted meanwhile
// would); empty: nothing runs.
void set_clusters_read_hook(std::function<void()> hook);

}  // namespace quillory
