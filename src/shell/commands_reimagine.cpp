// Commands of the re-imagine dialog and the re-imaginings page.
#include "reimagine/reimagine.h"
#include "shell/command_specs.h"

namespace quillory {

void register_commands_reimagine(CommandTable& table) {
  table.add(command_spec::reimagine, reimagine);
  table.add(command_spec::get_reimagines, get_reimagines);
  table.add(command_spec::delete_reimagine, delete_reimagine);
}

}  // namespace quillory
