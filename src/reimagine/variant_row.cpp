// The row of a stored variant.
#include "core/db.h"
#include "reimagine/detail/texts.h"
#include "reimagine/detail/variant_store.h"

namespace quillory::reimagine_detail {

// Preparing and running the insert fail under separate error texts, and the Status the lambda
// returns is handed to with_connection.
Status record_variant(std::int64_t image_id, std::string_view prompt, std::string_view path,
                      const ContextMap& context) {
  return with_connection([&](const Connection& connection) -> Status {
    auto insert = Statement::prepare(
        connection,
        "INSERT INTO reimagines (image_id, prompt, generated_image_path) VALUES (?, ?, ?)");
    if (!insert) {
      return std::unexpected(to_app_error(insert.error(), kMethod, context, kPrepareInsertFailed));
    }
    // The values follow the column list; prompt and path are both text, so swapping them would
    // compile and fill the wrong columns.
    if (auto done = run_once(*insert, {image_id, prompt, path}); !done) {
      return std::unexpected(to_app_error(done.error(), kMethod, context, kInsertFailed));
    }
    return {};
  });
}

}  // namespace quillory::reimagine_detail
