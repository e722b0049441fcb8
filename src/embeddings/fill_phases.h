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
// The signatures match PostProcessSteps (folders/post_process.h), which
// start-up installs.
//
// Thread-safety: any thread; blocks for the whole phase.
#pragma once

#include <cstdint>

#include "core/error.h"

namespace quillory {

Status fill_image_embeddings(std::int64_t folder_id);
Status fill_video_embeddings(std::int64_t folder_id);
Status fill_face_embeddings(std::int64_t folder_id);
Status fill_face_videos_embeddings(std::int64_t folder_id);

}  // namespace quillory
