/*
 * Reads and writes rows of app_settings by key, and builds the typed AppSettings from two of them.
 * The two file-local helpers each run one statement on a connection they are given and report a
 * raw DbFailure. The single-key functions around them borrow the connection, turn that failure
 * into an application error carrying the key, and hand the connection back. The typed functions go
 * through the single-key ones, so loading or saving both settings borrows a connection twice.
 */
#include "core/app_settings.h"

#include "core/db.h"

namespace quillory {
namespace {

constexpr std::string_view kUseLocalSearch = "use_local_search";
constexpr std::string_view kGallerySize = "gallery_size";

// The match is exact and case-sensitive: "True" or "1 " reads as off.
bool reads_as_on(const std::optional<std::string>& value) {
  return value && (*value == "true" || *value == "1");
}

// nullopt: no row; a value that is not text is a failure like any other.
DbResult<std::optional<std::string>> query_setting(const Connection& connection,
                                                   std::string_view key) {
  auto statement = Statement::prepare(connection, "SELECT value FROM app_settings WHERE key = ?");
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind_text(1, key); !bound) return std::unexpected(bound.error());
  auto row = statement->step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::optional<std::string>();
  auto value = statement->column_text(0);
  // column_text yields nullopt for any type but TEXT, so a NULL or integer value ends here. The
  // engine reported no error, hence the code 0.
  if (!value) return std::unexpected(DbFailure{0, "value is not text"});
  return std::optional<std::string>(std::move(*value));
}

// A conflict on key updates the existing row in place; excluded.value is the value the insert
// tried to store.
DbResult<void> upsert_setting(const Connection& connection, std::string_view key,
                              std::string_view value) {
  auto statement = Statement::prepare(connection,
                                      "INSERT INTO app_settings (key, value) VALUES (?, ?) "
                                      "ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind_text(1, key); !bound) return bound;
  if (auto bound = statement->bind_text(2, value); !bound) return bound;
  if (auto done = statement->step(); !done) return std::unexpected(done.error());
  return {};
}

}  // namespace

void to_json(Json& json, const AppSettings& value) {
  json = Json::object();
  json["use_local_search"] = value.use_local_search;
  json["gallery_size"] = value.gallery_size;
}

Result<std::optional<std::string>> get_app_setting(std::string_view key) {
  ContextMap context{{"key", std::string(key)}};
  auto connection = initialize_database();
  if (!connection) return std::unexpected(connection.error());
  auto outcome = query_setting(*connection, key);
  // Closing comes before the outcome is checked, so a failed query also hands its connection back.
  // If both fail, the close error is the one returned. The outcome owns its string and stays valid
  // afterwards.
  if (auto closed = close_database(std::move(*connection)); !closed) {
    return std::unexpected(closed.error());
  }
  if (!outcome) {
    return std::unexpected(to_app_error(outcome.error(), "get_app_setting", std::move(context),
                                        "Failed to get app setting", "Could not read app setting",
                                        kActionRetryOrRestart));
  }
  return std::move(*outcome);
}

Status set_app_setting(std::string_view key, std::string_view value) {
  ContextMap context{{"key", std::string(key)}, {"value", std::string(value)}};
  auto connection = initialize_database();
  if (!connection) return std::unexpected(connection.error());
  // On failure the early return leaves the connection to its destructor, which closes it instead
  // of keeping it for the thread.
  if (auto written = upsert_setting(*connection, key, value); !written) {
    return std::unexpected(to_app_error(written.error(), "set_app_setting", std::move(context),
                                        "Failed to set app setting", "Could not save app setting",
                                        kActionRetryOrRestart));
  }
  // The write has already been committed here, so an error from closing does not mean the value
  // was lost.
  return close_database(std::move(*connection));
}

Result<AppSettings> get_app_settings() {
  auto use_local = get_app_setting(kUseLocalSearch);
  if (!use_local) return std::unexpected(use_local.error());
  auto gallery = get_app_setting(kGallerySize);
  if (!gallery) return std::unexpected(gallery.error());
  // Only a missing row gives "md"; a stored empty string is returned as it is.
  return AppSettings{reads_as_on(*use_local), gallery->value_or("md")};
}

Status update_app_settings(bool use_local_search, std::string_view gallery_size) {
  if (auto written = set_app_setting(kUseLocalSearch, use_local_search ? "true" : "false");
      !written) {
    return written;
  }
  return set_app_setting(kGallerySize, gallery_size);
}

bool is_local_search_enabled() {
  auto value = get_app_setting(kUseLocalSearch);
  // The first test rules out a failed read; reads_as_on then handles a missing row.
  return value && reads_as_on(*value);
}

}  // namespace quillory
