// Shared plumbing of this module's database writes (internal).
//
// Every write of the module is one transaction on a connection of its own:
// it is stored whole or not at all. A failure after the begin drops the
// transaction (rolled back) and lets the connection go without
// close_database; only a successful commit is followed by close_database,
// whose refusal then becomes the result (the committed rows stay).
#pragma once

#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/db.h"
#include "core/error.h"

namespace quillory::embeddings_detail {

inline constexpr std::string_view kActionRetry = "Please try again or restart the application";
inline constexpr std::string_view kBeginFailed = "Failed to start database transaction";
inline constexpr std::string_view kCommitFailed = "Failed to commit database transaction";
inline constexpr std::string_view kLogSource = "client_lib::embeddings";

// The texts of the begin and commit steps of one write.
struct WriteTexts {
  std::string_view method;
  std::string_view begin_display;
  std::string_view commit_dev = kCommitFailed;
  std::string_view commit_display;
  std::string_view commit_action;
};

// Opens a connection, begins, runs body(connection) and commits. The context
// is read when a begin or commit failure is reported, so body may add to it.
template <class Body>
Status write_with_texts(const WriteTexts& texts, const ContextMap& context, Body&& body) {
  auto connection = initialize_database();
  if (!connection) return std::unexpected(connection.error());
  {
    auto transaction = Transaction::begin(*connection);
    if (!transaction) {
      return std::unexpected(to_app_error(transaction.error(), texts.method, context, kBeginFailed,
                                          texts.begin_display, kActionRetry));
    }
    if (Status done = body(std::as_const(*connection)); !done) return done;
    if (auto committed = transaction->commit(); !committed) {
      return std::unexpected(to_app_error(committed.error(), texts.method, context,
                                          texts.commit_dev, texts.commit_display,
                                          texts.commit_action));
    }
  }
  return close_database(std::move(*connection));
}

// Prepares a statement or reports the failure with the given texts.
inline Result<Statement> prepare_or_report(const Connection& connection, std::string_view sql,
                                           std::string_view method, const ContextMap& context,
                                           std::string_view dev, std::string_view display,
                                           std::string_view action = kActionRetry) {
  auto statement = Statement::prepare(connection, sql);
  if (!statement) {
    return std::unexpected(to_app_error(statement.error(), method, context, dev, display, action));
  }
  return std::move(*statement);
}

// One positional value: an integer, a REAL (vec0's FLOAT columns refuse
// integers) or a BLOB.
using BindValue = std::variant<std::int64_t, double, std::span<const std::byte>>;

// Resets the statement, binds the values to parameters 1..n and runs it once
// (true: it yielded a row).
inline DbResult<bool> run_bound(Statement& statement, std::initializer_list<BindValue> values) {
  if (auto reset = statement.reset(); !reset) return std::unexpected(reset.error());
  int index = 0;
  for (const BindValue& value : values) {
    ++index;
    auto bound = std::visit(
        [&](const auto& v) -> DbResult<void> {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::int64_t>)
            return statement.bind_int64(index, v);
          else if constexpr (std::is_same_v<T, double>)
            return statement.bind_double(index, v);
          else
            return statement.bind_blob(index, v);
        },
        value);
    if (!bound) return std::unexpected(bound.error());
  }
  return statement.step();
}

}  // namespace quillory::embeddings_detail
