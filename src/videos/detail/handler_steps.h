// Steps shared by the new- and changed-video handlers (internal).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.h"
#include "core/types.h"
#include "media/file_hash.h"

namespace quillory::video_steps {

// The given hash, or the file's SHA-256 when it is empty, with the file's
// stamp to store beside it; a failure is the logged Error of
// calculate_file_hash.
Result<StampedHash> hash_or_compute(std::string_view given, std::string_view path);

// The video's duration, or 0 when ffprobe cannot tell (already logged).
std::int64_t duration_or_zero(std::string_view path);

}  // namespace quillory::video_steps
