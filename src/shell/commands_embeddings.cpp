// Commands of the embeddings subsystem: near-duplicate review and the local
// search model.
#include "embeddings/duplicates.h"
#include "embeddings/local_embeddings.h"
#include "embeddings/local_model_download.h"
#include "shell/command_rows.h"
#include "shell/detail/plugins.h"

namespace quillory {

void register_commands_embeddings(CommandTable& table) {
  table.add(command_rows::get_potential_duplicates, get_potential_duplicates);
  table.add(command_rows::set_non_duplicates, set_non_duplicates);
  table.add(command_rows::get_local_model_status, get_local_model_status);
  table.add(command_rows::is_local_model_available, is_local_model_available);
  table.add(command_rows::download_local_model, [] {
    // A page that has gone away misses progress; the download goes on.
    return download_local_model(
        [](const Json& payload) { (void)emit_event("download-progress", payload); });
  });
}

}  // namespace quillory
