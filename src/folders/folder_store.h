// The folder store: stamping folder rows with their progress (the rows are
// read through media/folder_rows.h, included here).
//
// Every operation that does not take a Connection opens its own and closes it
// on success. update_last_checked_at runs on its caller's connection and
// reports failures under the caller's method name and context, so they read
// as the caller's own.
//
// Thread-safety: any number of threads may call these at once; the database
// serialises writers.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "core/db.h"
#include "core/error.h"
#include "core/types.h"
#include "media/folder_rows.h"

namespace quillory {

// The four values of Folder::indexing_status.
inline constexpr std::string_view kStatusIndexingStarted = "indexing started";
inline constexpr std::string_view kStatusProcessing = "processing";
inline constexpr std::string_view kStatusFailed = "failed";
inline constexpr std::string_view kStatusReady = "ready";

inline constexpr std::int64_t kDefaultCheckInterval = 3600;

Status update_folder_status(std::int64_t folder_id, std::string_view status);
Status update_last_checked_at(const Connection& connection, std::int64_t folder_id,
                              std::string_view method_name, const ContextMap& context);

}  // namespace quillory
