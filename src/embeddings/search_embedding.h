// The query vector of a text search, through the shared cache of AppData.
//
// The key is "local:" or "api:" (after is_local_search_enabled, read first on
// every call) followed by the search term exactly as typed; an entry is
// written once and never replaced. The AppData lock is held only to read and
// write the cache, never across the embedding call, so the update-notice
// flag and other searches' cache hits never wait for the service. Misses are
// computed one at a time: identical searches arriving together ask the
// service (or the local encoder) once, the later ones finding the vector in
// the cache. A failed embedding caches nothing.
//
// Thread-safety: any thread; blocks on a miss for the whole embedding call.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "shell/state.h"

namespace quillory {

std::string search_cache_key(std::string_view term, bool use_local);

// `method` names the caller (list_images, list_videos) in a lock failure.
Result<std::vector<float>> get_search_embedding(AppState& state, std::string_view term,
                                                std::string_view method);

}  // namespace quillory
