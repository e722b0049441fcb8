// The one POST to the image service's /reimagine and the reading of its reply.
//
// One attempt, no retry (a retry could make and bill a second picture). The
// request is bounded: 30 s to connect and a total limit, so a service that
// never answers cannot hold the caller's thread for ever.
//
// Thread-safety: reentrant; blocks for the whole exchange.
#pragma once

#include <chrono>

#include "core/api.h"
#include "core/error.h"

namespace quillory::reimagine_detail {

inline constexpr std::chrono::seconds kConnectTimeout{30};
// Generating a picture takes the service a while before its first byte; the
// limit leaves it ample room while still ending a hung exchange.
inline constexpr std::chrono::seconds kTotalTimeout{300};

// Sends `body` with the stored service key to get_server_url() + "/reimagine".
// A transport failure or a status of 400 and above, and a reply that is not a
// GetReimagineResponse, are Errors under "reimagine" with `context`.
Result<GetReimagineResponse> request_variant(const GetReimagineBody& body,
                                             const ContextMap& context);

}  // namespace quillory::reimagine_detail
