/*
 * Keeps the state of a folder's clustering pass between runs, in memory under a byte budget and as
 * a saved file. Saving writes ids, fingerprints, dimension and cluster numbers, but no centroids
 * or sums; those have to be rebuilt from the embeddings. Loading checks that the pieces fit
 * together before handing them out, and otherwise reports no state.
 */
#include "embeddings/detail/cluster_memory.h"

#include <string>
#include <utility>

#include "core/log.h"

#include "embeddings/pass_state_file.h"

namespace quillory {
namespace {

// Saving, loading and removing must use the same kind, or saved states would not be found again.
constexpr std::string_view kKind = "clusters";
constexpr std::string_view kLogSource = "client_lib::embeddings";

FolderPassMemory<RememberedPass>& kept_passes() {
  // Built on the first call and shared by all later ones.
  static FolderPassMemory<RememberedPass> kept(kRememberedPassBudget);
  return kept;
}

// Each image joins a cluster opened before it or opens the next one.
bool in_creation_order(std::span<const std::uint32_t> cluster_of) {
  std::uint64_t opened = 0;
  for (const std::uint32_t c : cluster_of) {
    if (c > opened) return false;
    if (c == opened) ++opened;
  }
  return true;
}

}  // namespace

std::size_t RememberedPass::memory_bytes() const {
  // Capacity, not size, since reserved room takes memory as well.
  return ids.capacity() * sizeof(std::int64_t) +
         fingerprints.capacity() * sizeof(VectorFingerprint) + progress.memory_bytes();
}

std::optional<RememberedPass> take_remembered_pass(std::int64_t folder_id) {
  return kept_passes().take(folder_id);
}

void remember_pass(std::int64_t folder_id, RememberedPass pass, std::size_t budget) {
  kept_passes().keep(folder_id, std::move(pass), budget);
}

bool save_pass(std::int64_t folder_id, const RememberedPass& pass) {
  StateWriter w;
  // The order and widths here are the file's layout; load_saved_pass must read them in the same
  // sequence.
  w.put_all(std::span<const std::int64_t>(pass.ids));
  w.put_all(std::span<const VectorFingerprint>(pass.fingerprints));
  w.put(static_cast<std::uint64_t>(pass.progress.dim()));
  w.put_all(pass.progress.cluster_of());
  return save_pass_state(kKind, folder_id, w.bytes());
}

std::optional<SavedPass> load_saved_pass(std::int64_t folder_id) {
  auto contents = load_pass_state(kKind, folder_id);
  if (!contents) return std::nullopt;
  StateReader r(*contents);
  SavedPass saved;
  // Stops at the first failed read; at_end also rejects leftover bytes.
  const bool read = r.get_all(saved.ids) && r.get_all(saved.fingerprints) && r.get(saved.dim) &&
                    r.get_all(saved.cluster_of) && r.at_end();
  // The three lists are parallel, one entry per image, so their lengths must agree.
  if (!read || saved.dim == 0 || saved.fingerprints.size() != saved.ids.size() ||
      saved.cluster_of.size() != saved.ids.size() || !in_creation_order(saved.cluster_of)) {
    // Whole as a file, yet not a state this pass could have left.
    log_info(kLogSource, "Saved clusters state of folder " + std::to_string(folder_id) +
                             " not used (inconsistent): the pass starts over");
    return std::nullopt;
  }
  return saved;
}

void forget_remembered_passes(Forgetting what) {
  kept_passes().clear();
  // Memory is cleared in either case; files go only on request.
  if (what == Forgetting::memory_and_files) remove_pass_states(kKind);
}

}  // namespace quillory
