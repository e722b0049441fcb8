// The derived-data steps of folder post-processing that this module owns
// (the four fill phases and the image clusters), installed into the folder
// library's step table. Start-up calls it before the first folder task can
// run post-processing; tests that run a real folder check call it too.
//
// Thread-safety: any thread; replaces only the fields it owns.
#pragma once

namespace quillory {

void install_post_process_steps();

}  // namespace quillory
