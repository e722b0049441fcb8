/*
 * Runs a handler's counter update on the connection it is given and supplies the texts for a
 * failure to prepare it or to carry it out.
 */
#include "media/folder_counts.h"

#include <string>

namespace quillory {

// `folder_id` goes into the message alone; the parameters of `sql` must all be in `values`.
Status update_folder_counts(const Connection& connection, std::string_view sql, SqlValues values,
                            std::int64_t folder_id, std::string_view method,
                            const ContextMap& context, std::string_view statistics_action) {
  const std::string failed =
      "Failed to update indexed count for folder: " + std::to_string(folder_id);
  const StatementTexts texts{{"Failed to prepare folder update statement",
                              "Could not update folder information", statistics_action},
                             {failed, "Could not update folder statistics", statistics_action}};
  return execute(connection, sql, values, method, context, texts);
}

}  // namespace quillory
