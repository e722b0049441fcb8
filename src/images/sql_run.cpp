/*
 * Runs a handler's SQL as one unit of work. The object that open() returns already holds a begun
 * transaction, each step() runs one statement on the same connection, and commit() ends the
 * transaction and then closes the connection. A successful commit() spends the object: its
 * transaction is empty and its connection moved away, so no step() may follow.
 */
#include "images/sql_run.h"

namespace quillory {
namespace {

constexpr std::string_view kRetry = "Please try again or restart the application";

// The last line takes whatever is neither integer nor text as a blob; a fourth type added to
// HandlerValue would make std::get throw there.
DbResult<void> bind(Statement& statement, int index, const HandlerValue& value) {
  if (const auto* number = std::get_if<std::int64_t>(&value)) {
    return statement.bind_int64(index, *number);
  }
  if (const auto* text = std::get_if<std::string>(&value)) return statement.bind_text(index, *text);
  return statement.bind_blob(index, std::get<std::vector<std::byte>>(value));
}

}  // namespace

Result<HandlerWrite> HandlerWrite::open(std::string_view method, ContextMap context,
                                        std::string_view begin_display) {
  auto connection = initialize_database();
  if (!connection) return std::unexpected(connection.error());
  HandlerWrite write(std::move(*connection), method, std::move(context));
  auto transaction = Transaction::begin(write.connection_);
  if (!transaction) {
    return std::unexpected(to_app_error(transaction.error(), method, write.context_,
                                        "Failed to start database transaction", begin_display,
                                        kRetry));
  }
  write.transaction_.emplace(std::move(*transaction));
  return write;
}

Status HandlerWrite::step(std::string_view sql, std::initializer_list<HandlerValue> values,
                          const StepTexts& texts) {
  auto statement = Statement::prepare(connection_, sql);
  if (!statement) {
    return std::unexpected(to_app_error(statement.error(), method_, context_, texts.prepare_dev,
                                        texts.prepare_display, texts.prepare_action));
  }
  DbResult<void> done;
  // SQLite numbers parameters from 1. The first failed bind stays in `done` and stops the rest: if
  // the second of three values fails, the third is not bound and the statement is not stepped.
  int index = 1;
  for (const HandlerValue& value : values) {
    if (done) done = bind(*statement, index++, value);
  }
  if (done) {
    auto stepped = statement->step();
    if (!stepped) done = std::unexpected(stepped.error());
  }
  if (!done) {
    return std::unexpected(to_app_error(done.error(), method_, context_, texts.execute_dev,
                                        texts.execute_display, texts.execute_action));
  }
  return {};
}

Status HandlerWrite::commit(std::string_view display, std::string_view action) {
  if (auto committed = transaction_->commit(); !committed) {
    return std::unexpected(to_app_error(committed.error(), method_, context_,
                                        "Failed to commit database transaction", display, action));
  }
  // The transaction object must be gone before the connection it runs on is moved out and closed.
  transaction_.reset();
  return close_database(std::move(connection_));
}

}  // namespace quillory
