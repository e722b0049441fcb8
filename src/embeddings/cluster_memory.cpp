#include "embeddings/detail/cluster_memory.h"

#include <utility>

namespace quillory {
namespace {

FolderPassMemory<RememberedPass>& kept_passes() {
  static FolderPassMemory<RememberedPass> kept(kRememberedPassBudget);
  return kept;
}

}  // namespace

std::size_t RememberedPass::memory_bytes() const {
  return ids.capacity() * sizeof(std::int64_t) +
         fingerprints.capacity() * sizeof(VectorFingerprint) + progress.memory_bytes();
}

std::optional<RememberedPass> take_remembered_pass(std::int64_t folder_id) {
  return kept_passes().take(folder_id);
}

void remember_pass(std::int64_t folder_id, RememberedPass pass, std::size_t budget) {
  kept_passes().keep(folder_id, std::move(pass), budget);
}

void forget_remembered_passes() { kept_passes().clear(); }

}  // namespace quillory
