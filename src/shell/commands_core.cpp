// Commands of the core: application settings, the service key and the
// indexed-media counts.
#include "core/api.h"
#include "core/app_settings.h"
#include "core/user.h"
#include "shell/command_rows.h"

namespace quillory {

void register_commands_core(CommandTable& table) {
  table.add(command_rows::get_app_settings, get_app_settings);
  table.add(command_rows::update_app_settings, update_app_settings);
  table.add(command_rows::set_app_key, set_app_key);
  table.add(command_rows::get_user_info, get_user_info);
}

}  // namespace quillory
