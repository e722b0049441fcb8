// Commands of the core: application settings, the service key and the
// indexed-media counts.
#include "core/api.h"
#include "core/app_settings.h"
#include "core/user.h"
#include "shell/command_specs.h"

namespace quillory {

void register_commands_core(CommandTable& table) {
  table.add(command_spec::get_app_settings, get_app_settings);
  table.add(command_spec::update_app_settings, update_app_settings);
  table.add(command_spec::set_app_key, set_app_key);
  table.add(command_spec::get_user_info, get_user_info);
}

}  // namespace quillory
