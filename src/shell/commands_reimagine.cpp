// Commands of the re-imagine dialog and the re-imaginings page.
#include "reimagine/reimagine.h"
#include "shell/command_rows.h"

namespace quillory {

void register_commands_reimagine(CommandTable& table) {
  table.add(command_rows::reimagine, reimagine);
  table.add(command_rows::get_reimagines, get_reimagines);
  table.add(command_rows::delete_reimagine, delete_reimagine);
}

}  // namespace quillory
