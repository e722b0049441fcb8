// Puts the derived-data steps of the embeddings and faces modules into the
// folder module's post-processing. Folders sit above neither's data but run
// the steps, so the shell, which sees all three, installs them at start-up
// before the first folder task can run; tests that run a real folder check
// install them the same way.
//
// Thread-safety: any thread; each replaces only the steps its module owns.
#pragma once

namespace quillory {

// The four fill phases and the image clusters, and the request pictures the
// scan makes for the image fill (request_pictures_ahead.h).
void install_embeddings_post_process_steps();
// The two people-extension passes (they run last, with face detection on).
void install_faces_post_process_steps();

}  // namespace quillory
