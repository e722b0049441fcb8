// What a folder's derived-data passes keep between runs while the app runs,
// so that a pass whose inputs did not change recomputes nothing.
//
// Each pass (duplicates, groups, people) is a pure function of rows it reads:
// a vector, the ids and times beside it, and the pass's criteria. A pass
// remembers, per folder, the fingerprints of what it read and what it
// decided; in the next run an input whose fingerprint is unchanged takes the
// remembered decision, everything else is computed. Rows are always written
// again, since the review and label commands edit them between passes.
//
// Fingerprints are 128 bits over the stored bytes and their length: two
// inputs with equal fingerprints are taken to be the same input.
//
// FolderPassMemory keeps one remembered state per folder under a byte
// budget; the least recently used go first and a state larger than the
// budget is not kept. A run takes its folder's state out while it works and
// gives it back after, so two runs never share a state (the second one of a
// folder simply computes everything).
//
// Thread-safety: fingerprints are pure functions; a FolderPassMemory may be
// used from any thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <list>
#include <mutex>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

namespace quillory {

// What forgetting a pass's memory drops: a start of the program drops only
// what is in memory; a pass that must remember nothing drops the saved state
// as well.
enum class Forgetting { memory_only, memory_and_files };

struct VectorFingerprint {
  std::uint64_t low = 0;
  std::uint64_t high = 0;
  bool operator==(const VectorFingerprint&) const = default;
};
VectorFingerprint fingerprint_bytes(std::span<const std::byte> bytes);

// The fingerprint of several pieces in order (each piece with its length,
// so no two different sequences of pieces share their bytes).
class FingerprintBuilder {
 public:
  void add(std::span<const std::byte> bytes) { pieces_.push_back(fingerprint_bytes(bytes)); }
  void add(std::span<const float> floats) { add(std::as_bytes(floats)); }
  void add(std::int64_t value) { add(std::as_bytes(std::span(&value, 1))); }
  VectorFingerprint done() const { return fingerprint_bytes(std::as_bytes(std::span(pieces_))); }

 private:
  std::vector<VectorFingerprint> pieces_;
};

// What a pass decided per item (an image, a face box), each decision kept
// with what it was computed from: the fingerprint of the item's vector and
// one value read beside it (a time, an owner id). A decision is a short list
// of values (groups joined, a person chosen).
class ItemDecisions {
 public:
  struct Key {
    VectorFingerprint vector;
    std::int64_t beside = 0;
    bool operator==(const Key&) const = default;
  };

  // The item's decision when it was made for the same key.
  std::optional<std::span<const std::int64_t>> find(std::int64_t item, const Key& key) const;
  void add(std::int64_t item, const Key& key, std::span<const std::int64_t> values);
  void reserve(std::size_t items) { entries_.reserve(items); }
  std::size_t size() const { return entries_.size(); }
  std::size_t memory_bytes() const;
  // Whether every value of every decision is in [0, bound).
  bool all_values_below(std::int64_t bound) const {
    return std::all_of(values_.begin(), values_.end(),
                       [&](std::int64_t v) { return v >= 0 && v < bound; });
  }
  // f(item, key, values) for every item, in no particular order.
  template <class F>
  void for_each(F&& f) const {
    for (const auto& [item, entry] : entries_) {
      f(item, entry.key, std::span(values_).subspan(entry.first, entry.count));
    }
  }

 private:
  struct Entry {
    Key key;
    std::uint32_t first = 0;
    std::uint32_t count = 0;
  };
  std::unordered_map<std::int64_t, Entry> entries_;
  std::vector<std::int64_t> values_;
};

// The decisions of a folder's last pass, valid only for criteria (samples,
// keywords, dates, removal markers, the rule) with the same fingerprint.
struct RememberedDecisions {
  VectorFingerprint criteria;
  ItemDecisions items;
  bool saved = false;  // the saved state is this one
  std::size_t memory_bytes() const { return sizeof(*this) + items.memory_bytes(); }
};

// Pass: a movable state with memory_bytes().
template <class Pass>
class FolderPassMemory {
 public:
  explicit FolderPassMemory(std::size_t budget) : budget_(budget) {}

  std::optional<Pass> take(std::int64_t folder_id) {
    std::lock_guard lock(mutex_);
    const auto found = std::find_if(kept_.begin(), kept_.end(),
                                    [&](const auto& k) { return k.first == folder_id; });
    if (found == kept_.end()) return std::nullopt;
    Pass pass = std::move(found->second);
    kept_.erase(found);
    return pass;
  }

  void keep(std::int64_t folder_id, Pass pass) { keep(folder_id, std::move(pass), budget_); }

  // With a budget of the caller's (tests).
  void keep(std::int64_t folder_id, Pass pass, std::size_t budget) {
    const std::size_t bytes = pass.memory_bytes();
    std::lock_guard lock(mutex_);
    std::erase_if(kept_, [&](const auto& k) { return k.first == folder_id; });
    if (bytes > budget) return;
    std::size_t total = bytes;
    for (const auto& k : kept_) total += k.second.memory_bytes();
    while (total > budget && !kept_.empty()) {
      total -= kept_.back().second.memory_bytes();
      kept_.pop_back();
    }
    kept_.emplace_front(folder_id, std::move(pass));
  }

  void clear() {
    std::lock_guard lock(mutex_);
    kept_.clear();
  }

 private:
  std::mutex mutex_;
  std::list<std::pair<std::int64_t, Pass>> kept_;  // most recently used first
  std::size_t budget_;
};

}  // namespace quillory
