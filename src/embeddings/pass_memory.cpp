/*
 * Computes 128-bit fingerprints of byte ranges and stores per-item decisions keyed by them. Two
 * 64-bit lanes read the same words with different multipliers and are scrambled at the end.
 * ItemDecisions puts the values of all items in one array, and each entry holds the offset and
 * count of its part.
 */
#include "embeddings/pass_memory.h"

#include <bit>
#include <cstring>

namespace quillory {
namespace {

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
  // The length goes into both lanes because the tail is padded with zeros: the bytes {1} and {1,
  // 0} give the same tail word and differ only by sizes 1 and 2.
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

std::optional<std::span<const std::int64_t>> ItemDecisions::find(std::int64_t item,
                                                                 const Key& key) const {
  const auto found = entries_.find(item);
  if (found == entries_.end() || !(found->second.key == key)) return std::nullopt;
  // The span points into values_, so a later add may invalidate it.
  return std::span(values_).subspan(found->second.first, found->second.count);
}

void ItemDecisions::add(std::int64_t item, const Key& key, std::span<const std::int64_t> values) {
  // An offset stays valid when values_ reallocates; a pointer would not.
  const auto first = static_cast<std::uint32_t>(values_.size());
  values_.insert(values_.end(), values.begin(), values.end());
  entries_[item] = Entry{key, first, static_cast<std::uint32_t>(values.size())};
}

std::size_t ItemDecisions::memory_bytes() const {
  // A node holds the pair and a next pointer (and the cached hash on some
  // libraries); buckets are one pointer each.
  constexpr std::size_t kNode = sizeof(std::pair<const std::int64_t, Entry>) + 2 * sizeof(void*);
  return entries_.size() * kNode + entries_.bucket_count() * sizeof(void*) +
         values_.capacity() * sizeof(std::int64_t);
}

}  // namespace quillory
