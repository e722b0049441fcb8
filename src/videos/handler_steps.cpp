/*
 * Hash and duration steps for the video handlers; an unreadable duration becomes 0 instead of an
 * error, while a hash failure is passed on.
 */
#include "videos/detail/handler_steps.h"

#include "media/file_hash.h"
#include "videos/frames.h"
#include "videos/indexing.h"

namespace quillory::video_steps {

Result<StampedHash> hash_or_compute(std::string_view given, std::string_view path) {
  return stamped_file_hash(std::string(path), given);
}

std::int64_t duration_or_zero(std::string_view path) {
  auto duration = get_video_duration(path);
  return duration ? *duration : 0;
}

}  // namespace quillory::video_steps
