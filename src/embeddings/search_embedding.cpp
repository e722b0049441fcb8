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

Error lock_failure(const std::system_error& failure, std::string_view method,
                   std::string_view term) {
  return to_app_error(failure.what(), method, ContextMap{{"search_term", std::string(term)}},
                      "Failed to acquire state lock", "Unable to access application state",
                      "Please try again or restart the application");
}

}  // namespace

std::string search_cache_key(std::string_view term, bool use_local) {
  return std::string(use_local ? "local:" : "api:") + std::string(term);
}

Result<std::vector<float>> get_search_embedding(AppState& state, std::string_view term,
                                                std::string_view method) {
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
    auto vector = get_text_embedding(term, use_local);
    if (!vector) return std::unexpected(vector.error());
    auto data = state.lock();
    return data->text_embedding_cache.try_emplace(key, std::move(*vector)).first->second;
  } catch (const std::system_error& failure) {
    return std::unexpected(lock_failure(failure, method, term));
  }
}

}  // namespace quillory
