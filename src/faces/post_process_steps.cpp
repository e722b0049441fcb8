/*
 * Plugs the image and video face extension into the folders' post-processing, leaving its other
 * steps alone.
 */
#include "faces/extension.h"
#include "folders/post_process.h"

namespace quillory {

void install_faces_post_process_steps() {
  edit_post_process_steps([](PostProcessSteps& steps) {
    steps.extend_image_faces = extend_image_faces;
    steps.extend_video_faces = extend_video_faces;
  });
}

}  // namespace quillory
