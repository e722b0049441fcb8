// The write transaction of an indexing handler (internal): one connection,
// one transaction, and each failure reported with the handler's own texts.
// Preparing and running a statement fail with different texts, so each
// step names both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/db.h"
#include "core/error.h"

namespace quillory {

using HandlerValue = std::variant<std::int64_t, std::string, std::vector<std::byte>>;

struct StepTexts {
  std::string_view prepare_dev;
  std::string_view prepare_display;
  std::string_view prepare_action;
  std::string execute_dev;
  std::string_view execute_display;
  std::string_view execute_action;
};

class HandlerWrite {
 public:
  // Opens a connection and begins the write transaction; a failed begin is
  // "Failed to start database transaction" with `begin_display`.
  static Result<HandlerWrite> open(std::string_view method, ContextMap context,
                                   std::string_view begin_display);

  // Prepares, binds `values` in order and steps once.
  Status step(std::string_view sql, std::initializer_list<HandlerValue> values, const StepTexts& texts);
  int changes() const { return connection_.changes(); }
  // Commits ("Failed to commit database transaction" on failure), then closes.
  Status commit(std::string_view display, std::string_view action);

 private:
  HandlerWrite(Connection connection, std::string_view method, ContextMap context)
      : connection_(std::move(connection)), method_(method), context_(std::move(context)) {}
  Connection connection_;  // declared first: outlives the transaction
  std::optional<Transaction> transaction_;
  std::string method_;
  ContextMap context_;
};

}  // namespace quillory
