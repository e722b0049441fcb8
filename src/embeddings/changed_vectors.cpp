/*
 * Supplies vectors for changed media from an installed source, or from the service when the slot
 * is empty. The functions handed out hold no source themselves; each call looks up the slot, so
 * installing a source also affects functions obtained earlier. The two slots share one mutex, held
 * only while a slot is copied or replaced.
 */
#include "embeddings/changed_vectors.h"

#include <mutex>
#include <string>
#include <utility>

#include "embeddings/service_client.h"

namespace quillory {
namespace {

std::mutex source_mutex;
ChangedImageVectorSource image_source;
ChangedVideoVectorSource video_source;

// The service's vector for the one image; a reply without one fails the change.
Result<std::optional<std::vector<float>>> image_vector_from_service(const Image& image) {
  auto reply = get_image_embeddings({image});
  if (!reply) return std::unexpected(reply.error());
  // Must precede front(), which is undefined on an empty list.
  if (reply->second.empty()) {
    return std::unexpected(to_app_error(
        std::string_view("the service returned no vector"), "process_changed_image_file",
        {{"image_id", std::to_string(image.id)}, {"file_path", image.path}},
        "Failed to get embeddings for changed image", "Could not analyse the changed image",
        "The image was updated but search functionality may be limited"));
  }
  // The reply is local, so its vector is moved out, not copied. On success the optional is thus
  // set.
  return std::move(reply->second.front());
}

Result<std::optional<std::vector<std::vector<float>>>> video_vectors_from_service(
    const Video& video) {
  auto embedded = get_video_embeddings({video});
  if (!embedded) return std::unexpected(embedded.error());
  // Handed on as received, with no check for emptiness here.
  return std::move(embedded->second);
}

template <class Source>
Source installed(const Source& slot) {
  // The copy is made before the lock is released. The caller then runs its own copy, so a slow
  // source does not hold up the setters, and replacing the slot does not destroy a source in use.
  std::lock_guard lock(source_mutex);
  return slot;
}

}  // namespace

ChangedImageVectorSource changed_image_vectors() {
  return [](const Image& image) {
    if (auto source = installed(image_source)) return source(image);
    return image_vector_from_service(image);
  };
}

ChangedVideoVectorSource changed_video_vectors() {
  return [](const Video& video) {
    if (auto source = installed(video_source)) return source(video);
    return video_vectors_from_service(video);
  };
}

void set_changed_image_vector_source(ChangedImageVectorSource source) {
  std::lock_guard lock(source_mutex);
  image_source = std::move(source);
}

void set_changed_video_vector_source(ChangedVideoVectorSource source) {
  std::lock_guard lock(source_mutex);
  video_source = std::move(source);
}

}  // namespace quillory
