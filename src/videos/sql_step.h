// One write statement of a handler, with the handler's own failure texts for
// its two ways to fail (prepare, run). Internal to the videos module.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/db.h"
#include "core/error.h"

namespace quillory::video_sql {

using Value = std::variant<std::int64_t, std::string, std::vector<std::byte>>;

struct Texts {
  std::string_view prepare_message;
  std::string_view prepare_display;
  std::string_view prepare_action;
  std::string run_message;  // complete, e.g. with the id appended
  std::string_view run_display;
  std::string_view run_action;
};

// Binds the values in order and runs the statement to its end.
DbResult<void> run(const Connection& connection, std::string_view sql,
                   std::span<const Value> values, bool& prepared);

// run() with failures turned into the handler's Error.
Status execute(const Connection& connection, std::string_view sql, std::span<const Value> values,
               std::string_view method, const ContextMap& context, const Texts& texts);

// BEGIN (write) and COMMIT with the handler's texts.
struct TransactionTexts {
  std::string_view begin_display;
  std::string_view commit_display;
  std::string_view commit_action;
};
Result<Transaction> begin(const Connection& connection, std::string_view method,
                          const ContextMap& context, const TransactionTexts& texts);
Status commit(Transaction& transaction, std::string_view method, const ContextMap& context,
              const TransactionTexts& texts);

}  // namespace quillory::video_sql
