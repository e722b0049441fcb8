// Re-imagined variants of library images.
//
// reimagine sends a picture (a library image, or a variant made earlier) to
// the image service's /reimagine with a prompt, stores the picture the
// service answers as a lossless WebP file in <library folder>/_reimagines/
// <source image id>/<uuid>.webp, records it in the table reimagines with the
// prompt the service reports, and answers the file's path. The image id names
// the source image (its folder decides where the file goes, and the row
// points to it); the input path names the picture whose pixels are sent, so a
// variant of a variant still belongs to the first source image.
//
// What a failure leaves: nothing before the file is written; a failure while
// writing removes the half-written file; a failure to record the row leaves
// the complete file without a row (the service's picture is not thrown
// away); a failure to close the database after the insert leaves both.
//
// get_reimagines lists a folder's variants gathered by source image, groups
// in the order their first variant was made and each group's variants in
// creation order; delete_reimagine forgets one row and leaves its file.
//
// Threading: every function blocks (disk, network, database) and takes no
// lock; calls may run at once on any threads, each on its own connection.
// reimagine waits for the service for minutes at most, so it belongs on the
// blocking pool, not on the workers that serve quick commands.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/error.h"
#include "core/types.h"

namespace quillory {

struct ReimagineRequest {
  std::string prompt;                       // sent unchanged, may be empty
  std::string input_image_path;             // the picture whose pixels are sent
  std::int32_t image_id = 0;                // the source library image
  bool rewrite = false;                     // let the service rework the prompt
  std::optional<std::string> aspect_ratio;  // sent unchanged, or null
};

// The new variant's full path as text.
Result<std::string> reimagine(const ReimagineRequest& request);

Result<std::vector<ReimagineGroup>> get_reimagines(std::int32_t folder_id);

// Deleting an id that does not exist succeeds and changes nothing.
Status delete_reimagine(std::int32_t reimagine_id);

}  // namespace quillory
