// Shared plumbing of the folder module's database code (internal).
#pragma once

#include <cstdint>
#include <string_view>
#include <type_traits>
#include <utility>

#include "core/db.h"
#include "core/error.h"

namespace quillory {

inline constexpr std::string_view kFoldersLog = "client_lib::folders";
inline constexpr std::string_view kActionRestart =
    "Try restarting the application if this issue persists";
inline constexpr std::string_view kActionCorrupt =
    "The database may be corrupted, try repairing or recreating it";
inline constexpr std::string_view kActionRetry = "Please try again or restart the application";

// Runs a statement that yields a single integer (count(*) and the like).
// A missing row or a value that is not an integer is a failure.
DbResult<std::int64_t> query_single_int(Statement& statement);

// A count(*) query over one folder with the texts of its two failures.
struct CountQuery {
  std::string_view sql;  // one parameter: the folder id
  std::string_view prepare_dev, prepare_display;
  std::string_view run_dev, run_display, run_action;
};

// Runs the query for the folder; failures carry the caller's method and
// context (a failed prepare asks for a restart).
Result<std::int64_t> run_count_query(const Connection& connection, const CountQuery& query,
                                     std::int64_t folder_id, std::string_view method_name,
                                     const ContextMap& context);

// Binds the values to parameters 1..n in order: integers, booleans (as 1 or
// 0) and text.
template <class... Args>
DbResult<void> bind_all(Statement& statement, const Args&... values) {
  int index = 0;
  DbResult<void> result;
  const auto bind_one = [&](const auto& value) {
    using T = std::decay_t<decltype(value)>;
    ++index;
    if (!result) return;
    if constexpr (std::is_same_v<T, bool>) {
      result = statement.bind_int64(index, value ? 1 : 0);
    } else if constexpr (std::is_integral_v<T>) {
      result = statement.bind_int64(index, static_cast<std::int64_t>(value));
    } else {
      result = statement.bind_text(index, std::string_view(value));
    }
  };
  (bind_one(values), ...);
  return result;
}

// Binds the values and runs the statement once (true: it yielded a row).
template <class... Args>
DbResult<bool> bind_and_step(Statement& statement, const Args&... values) {
  if (auto bound = bind_all(statement, values...); !bound) return std::unexpected(bound.error());
  return statement.step();
}

// Binds the values and reads the single integer the statement yields.
template <class... Args>
DbResult<std::int64_t> bind_and_count(Statement& statement, const Args&... values) {
  if (auto bound = bind_all(statement, values...); !bound) return std::unexpected(bound.error());
  return query_single_int(statement);
}

}  // namespace quillory
