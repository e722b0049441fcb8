// Database access: each operation borrows a connection; threads reuse theirs.
//
// initialize_database lends data.db of the data directory: vec0 available, a
// 5000 ms busy timeout, foreign keys ON, the file mapped for reads. A thread's
// first lending opens it and applies pending migrations under the write lock;
// close_database hands it back for the thread's next lending (never with a
// transaction open: it is rolled back, or the connection closed). A moved data
// directory or file, or a still-running statement of the last user, makes the
// next lending open afresh. A Connection dropped without close_database closes
// silently (never reused): how an operation that failed midway lets it go.
// close_database may be called while Statements are alive (finalised when they
// go out of scope); a Transaction must be committed or destroyed before it.
// Statement and Transaction are thin RAII wrappers; their failures are
// DbFailure values (engine code + message) that callers hand to to_app_error.
// Thread-safety: a Connection and its statements belong to one thread at a
// time; any number may be open on different threads (nested lendings too).
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "core/error.h"

struct sqlite3;
struct sqlite3_stmt;

namespace quillory {

struct DbFailure {
  int code = 0;         // SQLite primary or extended result code
  std::string message;  // the engine's message
  const std::string& text() const { return message; }
};
template <class T>
using DbResult = std::expected<T, DbFailure>;

class Connection {
 public:
  explicit Connection(sqlite3* handle) noexcept : handle_(handle) {}
  Connection(Connection&& other) noexcept;
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  sqlite3* get() const noexcept { return handle_; }
  // Runs a batch of statements without parameters.
  DbResult<void> exec(std::string_view sql) const;
  std::int64_t last_insert_rowid() const;
  int changes() const;

 private:
  friend Status close_database(Connection connection);
  sqlite3* handle_ = nullptr;
};

class Statement {
 public:
  static DbResult<Statement> prepare(const Connection& connection, std::string_view sql);
  Statement(Statement&& other) noexcept;
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Positional parameters start at 1.
  DbResult<void> bind_int64(int index, std::int64_t value);
  DbResult<void> bind_double(int index, double value);
  DbResult<void> bind_text(int index, std::string_view value);
  DbResult<void> bind_blob(int index, std::span<const std::byte> value);
  DbResult<void> bind_null(int index);

  // true: a row is available; false: done.
  DbResult<bool> step();
  DbResult<void> reset();

  bool column_is_null(int index) const;
  std::int64_t column_int64(int index) const;
  double column_double(int index) const;
  // nullopt when the column is NULL or not text.
  std::optional<std::string> column_text(int index) const;
  std::vector<std::byte> column_blob(int index) const;
  sqlite3_stmt* get() const noexcept { return stmt_; }

 private:
  Statement(sqlite3* db, sqlite3_stmt* stmt) noexcept : db_(db), stmt_(stmt) {}
  sqlite3* db_ = nullptr;
  sqlite3_stmt* stmt_ = nullptr;
};

// BEGIN IMMEDIATE on construction via begin(); rolls back on destruction
// unless commit() succeeded.
class Transaction {
 public:
  static DbResult<Transaction> begin(const Connection& connection);
  Transaction(Transaction&& other) noexcept;
  Transaction& operator=(Transaction&&) = delete;
  Transaction(const Transaction&) = delete;
  ~Transaction();
  DbResult<void> commit();

 private:
  explicit Transaction(sqlite3* db) noexcept : db_(db) {}
  sqlite3* db_ = nullptr;
};

// Makes vec0 available to every connection opened afterwards in the process
// (vec0.so beside the executable, registered as an automatic extension).
// initialize_database calls it on every opening; false when vec0.so could not
// be loaded.
bool register_vector_extension();

Result<Connection> initialize_database();
Status close_database(Connection connection);

// ---- The one statement-helper layer of the back end ----------------------
//
// SqlValue is one positional parameter: NULL, an integer (bool as 0/1), a
// REAL (vec0's FLOAT columns refuse integers, so doubles stay doubles), text
// or a BLOB. Text and BLOB values are views: the caller keeps them alive
// until the statement has run.
class SqlValue {
 public:
  using Variant = std::variant<std::nullptr_t, std::int64_t, double, std::string_view,
                               std::span<const std::byte>>;
  SqlValue(std::nullptr_t) : value_(nullptr) {}
  template <std::integral I>
  SqlValue(I value) : value_(static_cast<std::int64_t>(value)) {}
  template <std::floating_point F>
  SqlValue(F value) : value_(static_cast<double>(value)) {}
  SqlValue(std::string_view text) : value_(text) {}
  SqlValue(const std::string& text) : value_(std::string_view(text)) {}
  SqlValue(const char* text) : value_(std::string_view(text)) {}
  SqlValue(std::span<const std::byte> blob) : value_(blob) {}
  SqlValue(const std::vector<std::byte>& blob) : value_(std::span<const std::byte>(blob)) {}
  template <class T>
  SqlValue(const std::optional<T>& value)
      : value_(value ? SqlValue(*value).value_ : Variant(nullptr)) {}
  const Variant& get() const { return value_; }

 private:
  Variant value_;
};
using SqlValues = std::initializer_list<SqlValue>;

// Binds the values to parameters 1..n in order; a statement with another
// number of parameters is a failure.
DbResult<void> bind_values(Statement& statement, std::span<const SqlValue> values);
inline DbResult<void> bind_values(Statement& statement, SqlValues values) {
  return bind_values(statement, std::span<const SqlValue>(values.begin(), values.size()));
}

// Resets the statement, binds the values and steps once (true: a row is
// available). The same prepared statement can thus be run per item of a
// batch.
DbResult<bool> run_once(Statement& statement, SqlValues values);

// Prepares, binds and runs a statement that yields no row of interest.
DbResult<void> execute(const Connection& connection, std::string_view sql, SqlValues values = {});

// Runs a statement whose first row's first column is an integer (count(*)
// and the like); no row or a non-integer value is a failure.
DbResult<std::int64_t> query_int64(Statement& statement);
DbResult<std::int64_t> query_int64(Statement& statement, SqlValues values);
DbResult<std::int64_t> query_int64(const Connection& connection, std::string_view sql,
                                   SqlValues values = {});

// Borrows a connection, runs work(connection) and hands it back when work
// succeeded (a refusal to close then replaces the result). After a failure the
// connection is let go without close_database (closed, not reused). Statements of work are
// finalised before closing because they live inside it.
template <class Work>
auto with_connection(Work&& work) -> std::invoke_result_t<Work&, const Connection&> {
  using R = std::invoke_result_t<Work&, const Connection&>;
  auto connection = initialize_database();
  if (!connection) return std::unexpected(connection.error());
  R result = work(std::as_const(*connection));
  if (!result) return result;
  if (auto closed = close_database(std::move(*connection)); !closed) {
    return std::unexpected(closed.error());
  }
  return result;
}

// The texts of a statement's two ways to fail: it cannot be prepared, or
// binding its values or running it fails.
struct StatementTexts {
  ErrorTexts prepare;
  ErrorTexts run;
};

// Prepares a statement; a failure is the caller's Error with `texts`.
Result<Statement> prepare(const Connection& connection, std::string_view sql,
                          std::string_view method, const ContextMap& context,
                          const ErrorTexts& texts);

// Prepares, binds and runs a statement once; a failure is the caller's Error
// with the texts of the step that failed.
Status execute(const Connection& connection, std::string_view sql, SqlValues values,
               std::string_view method, const ContextMap& context, const StatementTexts& texts);

inline constexpr std::string_view kTransactionBeginFailed = "Failed to start database transaction";
inline constexpr std::string_view kTransactionCommitFailed =
    "Failed to commit database transaction";

// The texts of a write transaction's begin and commit failures.
struct TransactionTexts {
  std::string_view method;
  ErrorTexts begin{kTransactionBeginFailed, "", kActionRetryOrRestart};
  ErrorTexts commit{kTransactionCommitFailed, "", kActionRetryOrRestart};
};

// The usual form: fixed technical texts, a retry action on a failed begin,
// and the caller's own display texts (and commit action).
constexpr TransactionTexts transaction_texts(std::string_view method,
                                             std::string_view begin_display,
                                             std::string_view commit_display,
                                             std::string_view commit_action) {
  return {method,
          {kTransactionBeginFailed, begin_display, kActionRetryOrRestart},
          {kTransactionCommitFailed, commit_display, commit_action}};
}

// Runs body(connection) inside BEGIN IMMEDIATE ... COMMIT on `connection`;
// any failure rolls everything back. `context` is read only when a begin or
// commit failure is reported.
template <class Body>
auto in_write_transaction(const Connection& connection, const TransactionTexts& texts,
                          const ContextMap& context, Body&& body)
    -> std::invoke_result_t<Body&, const Connection&> {
  auto transaction = Transaction::begin(connection);
  if (!transaction) {
    return std::unexpected(to_app_error(transaction.error(), texts.method, context, texts.begin));
  }
  auto result = body(connection);
  if (!result) return result;
  if (auto committed = transaction->commit(); !committed) {
    return std::unexpected(to_app_error(committed.error(), texts.method, context, texts.commit));
  }
  return result;
}

// A whole write: its own connection, one transaction, closed after commit.
template <class Body>
auto write_in_transaction(const TransactionTexts& texts, const ContextMap& context, Body&& body)
    -> std::invoke_result_t<Body&, const Connection&> {
  return with_connection([&](const Connection& connection) {
    return in_write_transaction(connection, texts, context, body);
  });
}

// The embedding BLOB: little-endian float32, no header.
std::vector<std::byte> vector_to_blob(std::span<const float> vector);
std::vector<float> blob_to_vector(std::span<const std::byte> blob);

}  // namespace quillory
