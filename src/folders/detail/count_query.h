// Internal to the folder module: the log source of its messages and the
// count(*) queries over one folder that the checks and counters run, each
// with the texts of its two failures.
#pragma once

#include <cstdint>
#include <string_view>

#include "core/db.h"
#include "core/error.h"

namespace quillory {

inline constexpr std::string_view kFoldersLog = "client_lib::folders";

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

}  // namespace quillory
