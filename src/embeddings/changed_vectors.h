// The new vectors of a changed image or video, as the folder tasks hand them
// to the image and video handlers: by default from the AI service
// (get_image_embeddings, get_video_embeddings); tests install their own
// source, and an empty one restores the service.
//
// Thread-safety: any thread; a source is read whole under a lock and called
// without it.
#pragma once

#include "images/indexing.h"
#include "videos/indexing.h"

namespace quillory {

// Sources that ask the installed source (or the service) at each call.
ChangedImageVectorSource changed_image_vectors();
ChangedVideoVectorSource changed_video_vectors();

void set_changed_image_vector_source(ChangedImageVectorSource source);
void set_changed_video_vector_source(ChangedVideoVectorSource source);

}  // namespace quillory
