// The query vector of a text search, through the shared cache of AppData.
// Both the image and the video listing take their query vector from here, so
// one search text is embedded once per mode for the whole run.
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

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "shell/state.h"

namespace quillory {

std::string search_cache_key(std::string_view term, bool use_local);

// `method` names the caller (list_images, list_videos) and `context` is the
// caller's own context; both go into a lock failure.
Result<std::vector<float>> get_search_embedding(AppState& state, std::string_view term,
                                                std::string_view method,
                                                const ContextMap& context);

// Where a cache miss takes its vector from (use_local: the local encoder).
// Unset (the default): get_text_embedding. Tests install their own and reset
// it with an empty function.
using SearchVectorSource =
    std::function<Result<std::vector<float>>(const std::string& term, bool use_local)>;
void set_search_vector_source(SearchVectorSource source);

}  // namespace quillory
