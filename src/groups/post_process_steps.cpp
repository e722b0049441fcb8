/*
 * Stores run_group_pass, which waits for its turn, as the extend_groups step.
 */
#include "folders/post_process.h"
#include "groups/groups.h"

namespace quillory {

void install_groups_post_process_steps() {
  edit_post_process_steps([](PostProcessSteps& steps) { steps.extend_groups = run_group_pass; });
}

}  // namespace quillory
