/*
 * Keeps finished PNGs between the scan that makes them and the fill that sends them, each handed
 * out at most once. Entries stand in order of arrival, with an index by image id and short side
 * pointing into them; put, has_room and forget_folder discard entries, and take checks that the
 * file is still the one the picture was made from. A mutex guards all of it.
 */
#include "embeddings/detail/request_picture_store.h"

#include <algorithm>

#include "platform/runtime/immortal.h"

namespace quillory::embeddings_detail {

// Expects the mutex to be held. The entry is erased last because its size and index key are read
// from it first.
void RequestPictureStore::drop(Entries::iterator entry) {
  bytes_ -= entry->png.size();
  index_.erase({entry->image_id, entry->short_side});
  entries_.erase(entry);
}

void RequestPictureStore::put(const Image& image, std::uint32_t short_side, const FileStamp& stamp,
                              std::vector<std::uint8_t> png) {
  // One picture beyond the whole budget would only push everything else out.
  if (png.size() > limits_.bytes || limits_.pictures == 0) return;
  std::lock_guard lock(mutex_);
  // A newer picture for the same key replaces the old one, which is not counted as evicted.
  if (const auto found = index_.find({image.id, short_side}); found != index_.end()) {
    drop(found->second);
  }
  while (!entries_.empty() &&
         (bytes_ + png.size() > limits_.bytes || entries_.size() + 1 > limits_.pictures)) {
    drop(entries_.begin());
    ++counts_.evicted;
  }
  bytes_ += png.size();
  counts_.peak_bytes = std::max(counts_.peak_bytes, bytes_);
  // Appending under the mutex keeps both sequence and kept_at ascending from front to back, which
  // eviction and ageing rely on.
  entries_.push_back(Entry{image.id, short_side, image.folder_id, image.path, image.hash, stamp,
                           std::move(png), next_sequence_++, std::chrono::steady_clock::now()});
  index_[{image.id, short_side}] = std::prev(entries_.end());
  ++counts_.kept;
}

std::optional<std::vector<std::uint8_t>> RequestPictureStore::take(const Image& image,
                                                                   std::uint32_t short_side) {
  Entry entry;
  {
    std::lock_guard lock(mutex_);
    const auto found = index_.find({image.id, short_side});
    if (found == index_.end()) {
      ++counts_.missed;
      return std::nullopt;
    }
    // The entry leaves the store before it is checked, so a stale picture is gone too and a second
    // take of the same key misses.
    entry = std::move(*found->second);
    drop(found->second);
  }
  // The stamp is read outside the lock: it is a system call per picture.
  const bool same = entry.path == image.path && entry.hash == image.hash &&
                    read_file_stamp(image.path) == entry.stamp;
  std::lock_guard lock(mutex_);
  if (!same) {
    ++counts_.stale;
    return std::nullopt;
  }
  ++counts_.taken;
  return std::move(entry.png);
}

bool RequestPictureStore::has_room() {
  std::lock_guard lock(mutex_);
  const auto too_old = std::chrono::steady_clock::now() - kMaxAge;
  // The front is the oldest, so the first entry young enough ends the search.
  while (!entries_.empty() && entries_.front().kept_at < too_old) {
    drop(entries_.begin());
    ++counts_.evicted;
  }
  return bytes_ < limits_.bytes && entries_.size() < limits_.pictures;
}

std::uint64_t RequestPictureStore::mark() {
  std::lock_guard lock(mutex_);
  return next_sequence_;
}

// Drops only what was put before the mark: with mark 7, sequences 5 and 6 go while 7 stays, so
// pictures from a newer scan survive.
void RequestPictureStore::forget_folder(std::int64_t folder_id, std::uint64_t mark) {
  std::lock_guard lock(mutex_);
  for (auto entry = entries_.begin(); entry != entries_.end();) {
    // Taken before drop, which invalidates the current iterator.
    const auto next = std::next(entry);
    if (entry->folder_id == folder_id && entry->sequence < mark) {
      drop(entry);
      ++counts_.evicted;
    }
    entry = next;
  }
}

StoreCounts RequestPictureStore::counts() {
  std::lock_guard lock(mutex_);
  StoreCounts counts = counts_;
  counts.held = entries_.size();
  counts.held_bytes = bytes_;
  return counts;
}

void RequestPictureStore::clear() {
  std::lock_guard lock(mutex_);
  // next_sequence_ is not reset, so marks handed out earlier keep their meaning.
  entries_.clear();
  index_.clear();
  bytes_ = 0;
  counts_ = {};
}

RequestPictureStore& request_picture_store() {
  // Indexing threads may still put pictures while the process exits.
  static Immortal<RequestPictureStore> store;
  return store.get();
}

}  // namespace quillory::embeddings_detail
