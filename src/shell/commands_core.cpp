// Commands of the core: application settings, the service key and the
// indexed-media counts.
#include "core/api.h"
#include "core/app_settings.h"
#include "core/user.h"
#include "shell/command_specs.h"

namespace quillory {

void register_commands_core(CommandTable& table) {
  table.add(command_spec::get_app_settings, [] { return get_app_settings(); });
  table.add(command_spec::update_app_settings,
            [](bool use_local_search, const std::string& gallery_size) {
              return update_app_settings(use_local_search, gallery_size);
            });
  table.add(command_spec::set_app_key,
            [](const std::string& app_key) { return set_app_key(app_key); });
  table.add(command_spec::get_user_info, [] { return get_user_info(); });
}

}  // namespace quillory
