/*
 * Runs single write statements and opens and commits transactions, turning database failures into
 * errors that carry the caller's own texts. execute hands its statement to run, and the flag that
 * run sets decides which half of Texts describes a failure. begin gives the caller a Transaction
 * to hold while its statements run, and the caller passes it to commit at the end; execute itself
 * does not commit.
 */
#include "videos/sql_step.h"

namespace quillory::video_sql {

// On failure, prepared tells the caller which stage was reached. It stays false only when prepare
// itself failed, so a bind error is reported as a run failure.
DbResult<void> run(const Connection& connection, std::string_view sql,
                   std::span<const Value> values, bool& prepared) {
  prepared = false;
  auto statement = Statement::prepare(connection, sql);
  if (!statement) return std::unexpected(statement.error());
  prepared = true;
  // Parameters are numbered from 1, so values[0] goes to the first placeholder.
  int index = 1;
  for (const Value& value : values) {
    DbResult<void> bound;
    if (auto* n = std::get_if<std::int64_t>(&value)) bound = statement->bind_int64(index, *n);
    else if (auto* t = std::get_if<std::string>(&value)) bound = statement->bind_text(index, *t);
    else bound = statement->bind_blob(index, std::get<std::vector<std::byte>>(value));
    if (!bound) return bound;
    ++index;
  }
  // Any rows the statement yields are discarded; stepping goes on because an error can still come
  // after a row.
  while (true) {
    auto row = statement->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
  }
}

Status execute(const Connection& connection, std::string_view sql, std::span<const Value> values,
               std::string_view method, const ContextMap& context, const Texts& texts) {
  bool prepared = false;
  auto done = run(connection, sql, values, prepared);
  if (done) return {};
  if (!prepared)
    return std::unexpected(to_app_error(done.error().text(), method, context, texts.prepare_message,
                                        texts.prepare_display, texts.prepare_action));
  return std::unexpected(to_app_error(done.error().text(), method, context, texts.run_message,
                                      texts.run_display, texts.run_action));
}

Result<Transaction> begin(const Connection& connection, std::string_view method,
                          const ContextMap& context, const TransactionTexts& texts) {
  auto transaction = Transaction::begin(connection);
  if (!transaction)
    return std::unexpected(to_app_error(transaction.error().text(), method, context,
                                        "Failed to start database transaction", texts.begin_display,
                                        "Please try again or restart the application"));
  // The move is explicit because the transaction sits inside the DbResult and has to pass into a
  // different wrapper type.
  return std::move(*transaction);
}

// Takes the transaction by reference, so the caller still owns it after a failed commit.
Status commit(Transaction& transaction, std::string_view method, const ContextMap& context,
              const TransactionTexts& texts) {
  auto committed = transaction.commit();
  if (!committed)
    return std::unexpected(to_app_error(committed.error().text(), method, context,
                                        "Failed to commit database transaction",
                                        texts.commit_display, texts.commit_action));
  return {};
}

}  // namespace quillory::video_sql
