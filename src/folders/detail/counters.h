// A folder's counters and the work its post-processing would still find.
//
// update_counts recomputes images_count, videos_count and indexed_count from
// the visible rows (each statement on its own, so each takes effect when it
// runs); the pending-work counts leave waiting rows out too: their files are
// gone, so there is nothing to ask the service about.
// get_pending_work_counts runs on its caller's connection and reports
// failures under the caller's method name and a copy of its context.
//
// Thread-safety: any thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/db.h"
#include "core/error.h"

namespace quillory {

struct PendingWorkCounts {
  std::int64_t missing_image_embeddings = 0;
  std::int64_t missing_video_embeddings = 0;
  std::int64_t missing_image_faces = 0;
  std::int64_t missing_video_faces = 0;
  std::int64_t updated_groups = 0;

  bool any() const {
    return missing_image_embeddings > 0 || missing_video_embeddings > 0 ||
           missing_image_faces > 0 || missing_video_faces > 0 || updated_groups > 0;
  }
};

Status update_counts(std::int64_t folder_id);

Result<PendingWorkCounts> get_pending_work_counts(const Connection& connection,
                                                  std::int64_t folder_id, bool detect_faces,
                                                  std::string_view method_name,
                                                  const ContextMap& context);

// The four missing-work counts under their context keys (updated_groups is
// added by the callers that report it).
void add_missing_counts(ContextMap& context, const PendingWorkCounts& counts);

}  // namespace quillory
