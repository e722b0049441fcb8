// Application-wide settings, stored as key/value rows of app_settings.
//
// Keys in use: use_local_search ("true"/"false" as written; "true" and "1"
// read as on, anything else or no row as off) and gallery_size (any text; "md"
// when missing). Every operation opens its own connection; there is no lock
// of our own: the upsert is one statement.
//
// Thread-safety: every function may be called from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/error.h"
#include "core/json.h"

namespace quillory {

struct AppSettings {
  bool use_local_search = false;
  std::string gallery_size;
};
void to_json(Json& json, const AppSettings& value);

// The stored value, or nullopt when the key has no row.
Result<std::optional<std::string>> get_app_setting(std::string_view key);
// Inserts the row or replaces its value.
Status set_app_setting(std::string_view key, std::string_view value);

// Command get_app_settings (synchronous).
Result<AppSettings> get_app_settings();
// Command update_app_settings (synchronous): two writes, no common
// transaction; when the second fails the first stays written.
Status update_app_settings(bool use_local_search, std::string_view gallery_size);

// Whether text search uses the local encoder; never fails (a failure has been
// logged where it was made and reads as off).
bool is_local_search_enabled();

}  // namespace quillory
