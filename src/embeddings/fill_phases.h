// The fill phases of a folder's post-processing: the folder's images and
// videos that still lack vectors, or have not been searched for faces, are
// sent to the service and their results stored, batch by batch.
//
// Each phase reads its whole selection (at most its bound, ascending id)
// before the first request and holds no connection while a request runs. A
// failed request or store costs only its batch (already logged); the items
// are selected again by a later run. The two vector phases raise the folder's
// indexed_count after each stored batch; a failure of that update, or of the
// selection, ends the phase with its Error.
//
// A request the service leaves without any reply (down, or silent until the
// deadline) ends the phase instead: every later batch would wait as long
// again for nothing. The phases of one run share a ServiceRun, so that once
// the service left a request unanswered the run's later phases ask it
// nothing either; a run costs at most one deadline while the service is
// silent. What was not sent is selected again by a later run.
//
// The one-argument forms match PostProcessSteps (folders/post_process.h) and
// are a run of their own; start-up installs the forms with a ServiceRun.
//
// Thread-safety: any thread; blocks for the whole phase. A ServiceRun is used
// by one phase at a time.
#pragma once

#include <cstdint>

#include "core/error.h"

namespace quillory {

struct ServiceRun {
  bool unanswered = false;  // the service left a request of this run unanswered
};

Status fill_image_embeddings(std::int64_t folder_id, ServiceRun& run);
Status fill_video_embeddings(std::int64_t folder_id, ServiceRun& run);
Status fill_face_embeddings(std::int64_t folder_id, ServiceRun& run);
Status fill_face_videos_embeddings(std::int64_t folder_id, ServiceRun& run);

Status fill_image_embeddings(std::int64_t folder_id);
Status fill_video_embeddings(std::int64_t folder_id);
Status fill_face_embeddings(std::int64_t folder_id);
Status fill_face_videos_embeddings(std::int64_t folder_id);

}  // namespace quillory
