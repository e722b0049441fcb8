// How a catalogue listing receives the query vector of a text search.
//
// The listings live below the embeddings module that computes and caches the
// vectors, so the caller hands them a lookup: given the search term as typed,
// the listing's method name and its context (both go into a failure), it
// answers the 1152-float query vector or the Error that fails the listing.
// A listing calls it only for a non-empty search term.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "core/error.h"

namespace quillory {

using SearchVectorLookup = std::function<Result<std::vector<float>>(
    std::string_view term, std::string_view method, const ContextMap& context)>;

}  // namespace quillory
