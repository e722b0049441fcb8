#include "embeddings/search_embedding.h"

#include <mutex>
#include <optional>
#include <system_error>

#include "core/app_settings.h"
#include "embeddings/service_client.h"

namespace quillory {
namespace {

// Serialises cache misses; never taken while the AppData lock is held.
std::mutex miss_mutex;

std::mutex source_mutex;
SearchVectorSource source_slot;

Result<std::vector<float>> embed_term(const std::string& term, bool use_local) {
  SearchVectorSource source;
  {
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

std::string search_cache_key(std::string_view term, bool use_local) {
  return std::string(use_local ? "local:" : "api:") + std::string(term);
}

void set_search_vector_source(SearchVectorSource source) {
  std::lock_guard lock(source_mutex);
  source_slot = std::move(source);
}

Result<std::vector<float>> get_search_embedding(AppState& state, std::string_view term,
                                                std::string_view method,
                                                const ContextMap& context) {
  const bool use_local = is_local_search_enabled();
  const std::string key = search_cache_key(term, use_local);
  const auto cached = [&]() -> std::optional<std::vector<float>> {
    auto data = state.lock();
    const auto found = data->text_embedding_cache.find(key);
    if (found == data->text_embedding_cache.end()) return std::nullopt;
    return found->second;
  };
  try {
    if (auto hit = cached()) return std::move(*hit);
    std::lock_guard miss(miss_mutex);
    // Another search may have filled it while this one waited.
    if (auto hit = cached()) return std::move(*hit);
    auto vector = embed_term(std::string(term), use_local);
    if (!vector) return std::unexpected(vector.error());
    auto data = state.lock();
    return data->text_embedding_cache.try_emplace(key, std::move(*vector)).first->second;
  } catch (const std::system_error& failure) {
    return std::unexpected(lock_failure(failure, method, context));
  }
}

}  // namespace quillory
