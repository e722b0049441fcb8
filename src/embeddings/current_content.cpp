/*
 * Tells whether a row still carries a given hash, using one count query that is prepared once per
 * table and rerun for each item. A mismatch is a logged false, while an error means the query
 * itself failed.
 */
#include "embeddings/detail/current_content.h"

#include <string>

#include "core/log.h"

namespace quillory::embeddings_detail {

DbResult<CurrentContent> CurrentContent::prepare(const Connection& connection,
                                                 std::string_view table) {
  // A table name cannot be a bound parameter, so it is joined into the SQL text.
  auto statement = Statement::prepare(
      connection, "SELECT count(*) FROM " + std::string(table) + " WHERE id = ? AND hash = ?");
  if (!statement) return std::unexpected(statement.error());
  return CurrentContent(std::move(*statement), table);
}

DbResult<bool> CurrentContent::holds(std::int64_t id, std::string_view hash,
                                     std::string_view method) {
  // Run again for every item of a batch: run_once resets it first.
  auto found = run_once(statement_, {id, hash});
  if (!found) return std::unexpected(found.error());
  // count(*) yields a row even when nothing matches, so the count itself must be tested.
  if (*found && statement_.column_int64(0) > 0) return true;
  log_info("client_lib::embeddings",
           "[" + std::string(method) + "] Row " + std::to_string(id) + " of " +
               std::string(table_) +
               " changed or went while the AI service answered for it; the answer is dropped and "
               "asked for again later");
  return false;
}

}  // namespace quillory::embeddings_detail
