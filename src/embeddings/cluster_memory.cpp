#include "embeddings/detail/cluster_memory.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <list>
#include <mutex>
#include <utility>

namespace quillory {
namespace {

struct Kept {
  std::int64_t folder_id;
  RememberedPass pass;
};

std::mutex& memory_mutex() {
  static std::mutex mutex;
  return mutex;
}

// Most recently used first.
std::list<Kept>& kept_passes() {
  static std::list<Kept> kept;
  return kept;
}

std::uint64_t mix(std::uint64_t h, std::uint64_t word, std::uint64_t multiplier) {
  h ^= word * multiplier;
  h = std::rotl(h, 29) * 0x9e3779b97f4a7c15ull;
  return h;
}

std::uint64_t finish(std::uint64_t h) {
  h ^= h >> 33;
  h *= 0xff51afd7ed558ccdull;
  h ^= h >> 33;
  h *= 0xc4ceb9fe1a85ec53ull;
  h ^= h >> 33;
  return h;
}

}  // namespace

VectorFingerprint fingerprint_bytes(std::span<const std::byte> bytes) {
  std::uint64_t low = 0x243f6a8885a308d3ull ^ bytes.size();
  std::uint64_t high = 0x13198a2e03707344ull + bytes.size();
  std::size_t at = 0;
  for (; at + 8 <= bytes.size(); at += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + at, 8);
    low = mix(low, word, 0x87c37b91114253d5ull);
    high = mix(high, word ^ at, 0x4cf5ad432745937full);
  }
  std::uint64_t tail = 0;
  if (at < bytes.size()) std::memcpy(&tail, bytes.data() + at, bytes.size() - at);
  low = mix(low, tail, 0x87c37b91114253d5ull);
  high = mix(high, tail, 0x4cf5ad432745937full);
  return {finish(low), finish(high ^ low)};
}

std::size_t RememberedPass::memory_bytes() const {
  return ids.capacity() * sizeof(std::int64_t) +
         fingerprints.capacity() * sizeof(VectorFingerprint) + progress.memory_bytes();
}

std::optional<RememberedPass> take_remembered_pass(std::int64_t folder_id) {
  std::lock_guard lock(memory_mutex());
  auto& kept = kept_passes();
  const auto found = std::find_if(kept.begin(), kept.end(),
                                  [&](const Kept& k) { return k.folder_id == folder_id; });
  if (found == kept.end()) return std::nullopt;
  RememberedPass pass = std::move(found->pass);
  kept.erase(found);
  return pass;
}

void remember_pass(std::int64_t folder_id, RememberedPass pass, std::size_t budget) {
  const std::size_t bytes = pass.memory_bytes();
  std::lock_guard lock(memory_mutex());
  auto& kept = kept_passes();
  std::erase_if(kept, [&](const Kept& k) { return k.folder_id == folder_id; });
  if (bytes > budget) return;
  std::size_t total = bytes;
  for (const Kept& k : kept) total += k.pass.memory_bytes();
  while (total > budget && !kept.empty()) {
    total -= kept.back().pass.memory_bytes();
    kept.pop_back();
  }
  kept.push_front(Kept{folder_id, std::move(pass)});
}

void forget_remembered_passes() {
  std::lock_guard lock(memory_mutex());
  kept_passes().clear();
}

}  // namespace quillory
