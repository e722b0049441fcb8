// The query vector of a text search, shared with the image listing through
// the cache in AppData.
#include <mutex>
#include <optional>
#include <system_error>

#include "core/app_settings.h"
#include "embeddings/service_client.h"
#include "videos/listing.h"

namespace quillory {
namespace {

// Built on the first call, so a setter that runs during another unit's static initialisation still
// finds the mutex constructed.
std::mutex& source_mutex() {
  static std::mutex m;
  return m;
}
VideoTextVectorSource& source_slot() {
  static VideoTextVectorSource source;
  return source;
}

Result<std::vector<float>> embed_search_text(const std::string& term, bool local) {
  // The source is copied out under the lock and called after its release, so a slow source does
  // not hold up set_video_text_vector_source.
  VideoTextVectorSource source;
  {
    std::lock_guard lock(source_mutex());
    source = source_slot();
  }
  if (source) return source(term, local);
  return get_text_embedding(term, local);
}

}  // namespace

void set_video_text_vector_source(VideoTextVectorSource source) {
  std::lock_guard lock(source_mutex());
  source_slot() = std::move(source);
}

Result<std::vector<float>> search_text_vector(const std::string& term, AppState& state,
                                              const ContextMap& context) {
  const bool local = is_local_search_enabled();
  // The optional lets the lock be taken inside the try and outlive it. It is held until the
  // function returns, so lookup, embedding and insert form one step, and two searches for the same
  // term do not both compute it.
  std::optional<AppState::Locked> locked;
  try {
    locked.emplace(state.lock());
  } catch (const std::system_error& e) {
    return std::unexpected(to_app_error(e.what(), "list_videos", context,
                                        "Failed to acquire state lock",
                                        "Unable to access application state",
                                        "Please try again or restart the application"));
  }
  // The prefix keeps the vectors of the two modes apart: the term cat is stored as "local:cat" or
  // "api:cat".
  const std::string key = std::string(local ? "local" : "api") + ":" + term;
  auto& cache = (*locked)->text_embedding_cache;
  if (auto hit = cache.find(key); hit != cache.end()) return hit->second;
  // A failure returns before the insert, so it is not cached and the next search for the term
  // tries again.
  auto vector = embed_search_text(term, local);
  if (!vector) return std::unexpected(vector.error());
  cache.emplace(key, *vector);
  return vector;
}

}  // namespace quillory
