#include "videos/handler_steps.h"

#include <mutex>

#include "embeddings/service_client.h"
#include "images/indexing.h"
#include "videos/frames.h"
#include "videos/indexing.h"

namespace quillory::video_steps {
namespace {

std::mutex& source_mutex() {
  static std::mutex m;
  return m;
}
ChangedVideoVectorSource& changed_source_slot() {
  static ChangedVideoVectorSource source;
  return source;
}
ChangedVideoVectorSource changed_source() {
  std::lock_guard lock(source_mutex());
  return changed_source_slot();
}

}  // namespace

Result<std::string> hash_or_compute(std::string_view given, std::string_view path) {
  if (!given.empty()) return std::string(given);
  return calculate_file_hash(std::string(path));
}

std::int64_t duration_or_zero(std::string_view path) {
  auto duration = get_video_duration(path);
  return duration ? *duration : 0;
}

Result<std::optional<std::vector<std::vector<float>>>> vectors_for_changed_video(
    const Video& video) {
  if (auto source = changed_source()) return source(video);
  auto embedded = get_video_embeddings({video});
  if (!embedded) return std::unexpected(embedded.error());
  return std::move(embedded->second);
}

}  // namespace quillory::video_steps

namespace quillory {

void set_changed_video_vector_source(ChangedVideoVectorSource source) {
  std::lock_guard lock(video_steps::source_mutex());
  video_steps::changed_source_slot() = std::move(source);
}

}  // namespace quillory
