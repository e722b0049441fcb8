// The query vector of a text search, through one cache for the whole run.
// Both the image and the video listing take their query vector from here, so
// one search text is embedded once per mode for the whole run.
//
// The key is "local:" or "api:" (after is_local_search_enabled, read first on
// every call) followed by the search term exactly as typed; an entry is
// written once and never replaced while it is kept. The program lives in the
// tray for weeks and every text typed into the search box is a new key, so
// the cache keeps only what fits a byte budget (a few thousand texts), the
// least recently used going first: a forgotten text costs one more embedding
// call when it is searched again, never a wrong result. The cache's lock is held only to read and
// write it, never across the embedding call, so other searches' cache hits
// never wait for the service. Misses of one key
// are computed one at a time: identical searches arriving together ask the
// service (or the local encoder) once, the later ones finding the vector in
// the cache; searches for different texts never wait for each other. A
// failed embedding caches nothing.
//
// Thread-safety: any thread; blocks on a miss for the whole embedding call.
#pragma once

#include <cstddef>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/error.h"
#include "media/search_vector.h"

namespace quillory {

// Search-term vectors by cache key, held under a byte budget (keys and
// vectors): an insert beyond it drops the least recently found or inserted
// entries, and an entry larger than the whole budget is answered but not
// kept. Lock failures of its mutex surface as std::system_error.
class SearchVectorCache {
 public:
  // About 1,800 texts of 1152 floats.
  static constexpr std::size_t kDefaultBudgetBytes = std::size_t{8} << 20;

  explicit SearchVectorCache(std::size_t budget_bytes = kDefaultBudgetBytes)
      : budget_bytes_(budget_bytes) {}

  // A hit makes the entry the most recently used.
  std::optional<std::vector<float>> find(const std::string& key);
  // Keeps an existing entry; answers the entry now stored under the key.
  std::vector<float> insert(const std::string& key, std::vector<float> vector);
  bool contains(const std::string& key) { return find(key).has_value(); }
  std::size_t size() const;
  std::size_t held_bytes() const;

 private:
  using Entry = std::pair<std::string, std::vector<float>>;
  static std::size_t bytes_of(const std::string& key, const std::vector<float>& vector) {
    return key.size() + vector.size() * sizeof(float);
  }

  mutable std::mutex mutex_;
  std::size_t budget_bytes_;
  std::size_t held_bytes_ = 0;
  std::list<Entry> recency_;  // most recently used first
  std::unordered_map<std::string, std::list<Entry>::iterator> entries_;
};

// The cache of the running program.
SearchVectorCache& search_vector_cache();

std::string search_cache_key(std::string_view term, bool use_local);

// `method` names the caller (list_images, list_videos) and `context` is the
// caller's own context; both go into a lock failure.
Result<std::vector<float>> get_search_embedding(SearchVectorCache& cache, std::string_view term,
                                                std::string_view method,
                                                const ContextMap& context);

// The lookup a catalogue listing takes, answering from `cache`.
SearchVectorLookup search_vectors_from(SearchVectorCache& cache);

// Where a cache miss takes its vector from (use_local: the local encoder).
// Unset (the default): get_text_embedding. Tests install their own and reset
// it with an empty function.
using SearchVectorSource =
    std::function<Result<std::vector<float>>(const std::string& term, bool use_local)>;
void set_search_vector_source(SearchVectorSource source);

}  // namespace quillory
