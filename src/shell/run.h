// Program entry of the back end: builds the application and runs its event
// loop until "Quit". Returns the process exit status.
#pragma once

namespace quillory {

int run(int argc, char** argv);

}  // namespace quillory
