// The folder counters a media handler changes inside its own write
// transaction (one image or video added or removed), with the failure texts
// every handler shares: the row change stands, but the folder's statistics
// may be off until its next recount (`statistics_action` says which change).
//
// Thread-safety: runs on the caller's connection.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/db.h"
#include "core/error.h"

namespace quillory {

Status update_folder_counts(const Connection& connection, std::string_view sql, SqlValues values,
                            std::int64_t folder_id, std::string_view method,
                            const ContextMap& context, std::string_view statistics_action);

}  // namespace quillory
