// Statement plumbing shared by this module's commands and passes (internal).
#pragma once

#include <cstdint>
#include <initializer_list>

#include "core/db.h"

namespace quillory::faces_detail {

inline constexpr std::string_view kActionRetry = "Please try again or restart the application";

// Binds integers to parameters 1..n; a statement that expects a different
// number of parameters is a binding failure too.
DbResult<void> bind_ints(Statement& statement, std::initializer_list<std::int64_t> values);

// Runs a statement that yields no row, with integer parameters.
DbResult<void> run_ints(Statement& statement, std::initializer_list<std::int64_t> values);

}  // namespace quillory::faces_detail
