// The tray menu: "Show" brings the window back, "Quit" ends the program.
#include "shell/detail/setup.h"

namespace quillory {

void handle_tray_menu_event(Shell& shell, std::string_view id) {
  if (id == "quit") exit_process(0);
  if (id == "show" && shell.window) shell.window->show();
}

}  // namespace quillory
