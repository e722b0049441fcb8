/*
 * Turns an update that matched no row into an Error; call it right after the statement, before
 * another write on that connection replaces the count.
 */
#include "media/catalogue.h"

namespace quillory {

Status require_changed_row(const Connection& connection, std::string_view method,
                           const ContextMap& context, std::string_view technical,
                           std::string_view display) {
  // One changed row or several pass alike; only zero fails.
  if (connection.changes() > 0) return {};
  return std::unexpected(to_app_error(std::string_view("no row was changed"), method, context,
                                      technical, display,
                                      "The file is looked at again at the next check"));
}

}  // namespace quillory
