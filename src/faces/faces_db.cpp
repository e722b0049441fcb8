/*
 * Runs small integer-only statements: run_ints hands its values to bind_ints and then steps once,
 * and the first failure ends the sequence.
 */
#include "faces/faces_db.h"

#include <sqlite3.h>

namespace quillory::faces_detail {

DbResult<void> bind_ints(Statement& statement, std::initializer_list<std::int64_t> values) {
  const int expected = sqlite3_bind_parameter_count(statement.get());
  if (expected != static_cast<int>(values.size())) {
    return std::unexpected(DbFailure{SQLITE_RANGE, "Wrong number of parameters"});
  }
  int index = 0;
  for (std::int64_t value : values) {
    if (auto bound = statement.bind_int64(++index, value); !bound) return bound;
  }
  return {};
}

DbResult<void> run_ints(Statement& statement, std::initializer_list<std::int64_t> values) {
  // SQLite refuses to bind to a statement that was stepped and not reset, so resetting first lets
  // one prepared statement run many times.
  if (auto reset = statement.reset(); !reset) return reset;
  if (auto bound = bind_ints(statement, values); !bound) return bound;
  if (auto stepped = statement.step(); !stepped) return std::unexpected(stepped.error());
  return {};
}

}  // namespace quillory::faces_detail
