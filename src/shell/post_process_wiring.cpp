#include "shell/post_process_wiring.h"

#include <map>
#include <mutex>

#include "embeddings/clusters.h"
#include "embeddings/fill_phases.h"
#include "embeddings/request_pictures_ahead.h"
#include "faces/extension.h"
#include "folders/post_process.h"

namespace quillory {
namespace {

// The ServiceRun of each folder's current post-processing run. Runs of one
// folder never overlap, and the image vectors are the first step of every
// run: that step starts the folder's run afresh.
std::mutex runs_mutex;
std::map<std::int64_t, ServiceRun> runs;

ServiceRun& service_run(std::int64_t folder_id, bool fresh) {
  std::lock_guard lock(runs_mutex);
  ServiceRun& run = runs[folder_id];  // map nodes stay where they are
  if (fresh) run = ServiceRun{};
  return run;
}

}  // namespace

void install_embeddings_post_process_steps() {
  // The image vector fill takes the request pictures the scan made.
  install_request_pictures_ahead();
  edit_post_process_steps([](PostProcessSteps& steps) {
    steps.fill_image_embeddings = [](std::int64_t folder_id) {
      return fill_image_embeddings(folder_id, service_run(folder_id, true));
    };
    steps.fill_video_embeddings = [](std::int64_t folder_id) {
      return fill_video_embeddings(folder_id, service_run(folder_id, false));
    };
    steps.fill_face_embeddings = [](std::int64_t folder_id) {
      return fill_face_embeddings(folder_id, service_run(folder_id, false));
    };
    steps.fill_face_videos_embeddings = [](std::int64_t folder_id) {
      return fill_face_videos_embeddings(folder_id, service_run(folder_id, false));
    };
    steps.update_image_clusters = update_image_clusters;
  });
}

void install_faces_post_process_steps() {
  edit_post_process_steps([](PostProcessSteps& steps) {
    steps.extend_image_faces = extend_image_faces;
    steps.extend_video_faces = extend_video_faces;
  });
}

}  // namespace quillory
