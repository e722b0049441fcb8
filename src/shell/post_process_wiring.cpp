#include "shell/post_process_wiring.h"

#include "embeddings/clusters.h"
#include "embeddings/fill_phases.h"
#include "faces/extension.h"
#include "folders/post_process.h"

namespace quillory {

void install_embeddings_post_process_steps() {
  edit_post_process_steps([](PostProcessSteps& steps) {
    steps.fill_image_embeddings = fill_image_embeddings;
    steps.fill_video_embeddings = fill_video_embeddings;
    steps.fill_face_embeddings = fill_face_embeddings;
    steps.fill_face_videos_embeddings = fill_face_videos_embeddings;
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
