#include "core/json.h"

namespace quillory {

std::string dump_json(const Json& value) {
  // Paths and peer texts may hold invalid UTF-8; a reply must never fail on it.
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace quillory
