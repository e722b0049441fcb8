/*
 * Turns a search text into its vector, asking the embedding source only when the cache has none.
 * get_search_embedding looks in the cache, then takes the lock for that text, looks again, and
 * only then computes and inserts. The cache is a list ordered by last use plus a map into it,
 * limited by bytes. The registry of text locks, the source slot and each cache have mutexes of
 * their own, and none of these is held while a vector is computed.
 */
#include "embeddings/search_embedding.h"

#include <memory>
#include <mutex>
#include <optional>
#include <system_error>

#include "core/app_settings.h"
#include "embeddings/service_client.h"

namespace quillory {
namespace {

// One lock per search text being embedded: identical searches wait for the
// first to finish, different ones never wait for each other (a slow or
// silent service must not hold every other search behind one). An entry
// lives while a search holds it. Never taken while a cache's lock is held.
class MissLock {
 public:
  // The registry mutex is released before waiting on the text's own lock; otherwise one waiting
  // search would block every other miss.
  explicit MissLock(const std::string& key) : key_(key) {
    {
      std::lock_guard lock(registry_mutex());
      auto& slot = registry()[key_];
      // The registry holds weak pointers, so this yields the mutex only while some search still
      // owns it; otherwise a new one is made.
      lock_ = slot.lock();
      if (!lock_) slot = lock_ = std::make_shared<std::mutex>();
    }
    held_ = std::unique_lock(*lock_);
  }
  // Gives up its own share before looking at the registry, so expired means no other search holds
  // or waits for this text. A search that arrived in between has a live pointer, and its entry
  // stays.
  ~MissLock() {
    held_.unlock();
    lock_.reset();
    std::lock_guard lock(registry_mutex());
    const auto it = registry().find(key_);
    if (it != registry().end() && it->second.expired()) registry().erase(it);
  }
  MissLock(const MissLock&) = delete;
  MissLock& operator=(const MissLock&) = delete;

 private:
  static std::mutex& registry_mutex() {
    static std::mutex mutex;
    return mutex;
  }
  static std::unordered_map<std::string, std::weak_ptr<std::mutex>>& registry() {
    static std::unordered_map<std::string, std::weak_ptr<std::mutex>> misses;
    return misses;
  }

  std::string key_;
  std::shared_ptr<std::mutex> lock_;
  std::unique_lock<std::mutex> held_;
};

std::mutex source_mutex;
SearchVectorSource source_slot;

Result<std::vector<float>> embed_term(const std::string& term, bool use_local) {
  SearchVectorSource source;
  {
    // The source is copied so that it can run without the mutex: a slow call then blocks neither
    // other searches nor a replacement of the source.
    std::lock_guard lock(source_mutex);
    source = source_slot;
  }
  if (source) return source(term, use_local);
  return get_text_embedding(term, use_local);
}

Error lock_failure(const std::system_error& failure, std::string_view method,
                   const ContextMap& context) {
  return to_app_error(failure.what(), method, context, "Failed to acquire state lock",
                      "Unable to access application state",
                      kActionRetryOrRestart);
}

}  // namespace

// The prefix keeps vectors from the two modes apart: "cat" becomes "local:cat" or "api:cat".
std::string search_cache_key(std::string_view term, bool use_local) {
  return std::string(use_local ? "local:" : "api:") + std::string(term);
}

// An empty source brings back get_text_embedding. Searches already running finish with the source
// they copied, and vectors already cached stay, as their keys do not name the source.
void set_search_vector_source(SearchVectorSource source) {
  std::lock_guard lock(source_mutex);
  source_slot = std::move(source);
}

std::optional<std::vector<float>> SearchVectorCache::find(const std::string& key) {
  std::lock_guard lock(mutex_);
  const auto found = entries_.find(key);
  if (found == entries_.end()) return std::nullopt;
  // Moves the entry to the front as the latest used. Splicing keeps list iterators valid, so the
  // map needs no update.
  recency_.splice(recency_.begin(), recency_, found->second);
  return found->second->second;
}

// Returns the vector to use, which is the one already held if the key is present; the new one is
// then discarded.
std::vector<float> SearchVectorCache::insert(const std::string& key, std::vector<float> vector) {
  std::lock_guard lock(mutex_);
  if (const auto found = entries_.find(key); found != entries_.end()) {
    recency_.splice(recency_.begin(), recency_, found->second);
    return found->second->second;
  }
  // Measured before the vector is moved into the list. A vector larger than the whole budget is
  // returned without being kept, so it evicts nothing.
  const std::size_t bytes = bytes_of(key, vector);
  if (bytes > budget_bytes_) return vector;
  while (!recency_.empty() && held_bytes_ + bytes > budget_bytes_) {
    // This refers into the last list node, so the map entry is erased by its key before the node
    // is popped.
    const Entry& oldest = recency_.back();
    held_bytes_ -= bytes_of(oldest.first, oldest.second);
    entries_.erase(oldest.first);
    recency_.pop_back();
  }
  recency_.emplace_front(key, std::move(vector));
  entries_.emplace(key, recency_.begin());
  held_bytes_ += bytes;
  return recency_.front().second;
}

std::size_t SearchVectorCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

std::size_t SearchVectorCache::held_bytes() const {
  std::lock_guard lock(mutex_);
  return held_bytes_;
}

SearchVectorCache& search_vector_cache() {
  static SearchVectorCache cache;
  return cache;
}

Result<std::vector<float>> get_search_embedding(SearchVectorCache& cache, std::string_view term,
                                                std::string_view method,
                                                const ContextMap& context) {
  // Read once, so that the cache key and the request agree even if the setting changes meanwhile.
  const bool use_local = is_local_search_enabled();
  const std::string key = search_cache_key(term, use_local);
  try {
    if (auto hit = cache.find(key)) return std::move(*hit);
    const MissLock miss(key);
    // Another search may have filled it while this one waited.
    if (auto hit = cache.find(key)) return std::move(*hit);
    auto vector = embed_term(std::string(term), use_local);
    // Failures are not cached: the next search waiting for this text makes its own attempt.
    if (!vector) return std::unexpected(vector.error());
    // The insert happens while the text's lock is still held, so a waiting search finds the vector
    // on its second look.
    return cache.insert(key, std::move(*vector));
  } catch (const std::system_error& failure) {
    return std::unexpected(lock_failure(failure, method, context));
  }
}

// The returned function refers to the cache, which must outlive it.
SearchVectorLookup search_vectors_from(SearchVectorCache& cache) {
  return [&cache](std::string_view term, std::string_view method, const ContextMap& context) {
    return get_search_embedding(cache, term, method, context);
  };
}

}  // namespace quillory
