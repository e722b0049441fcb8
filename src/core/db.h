// Database access: one connection per operation.
//
// initialize_database opens data.db in the data directory with vec0 available,
// a 5000 ms busy timeout and foreign keys ON, and applies pending migrations
// under the write lock. close_database closes it and reports a refusal.
// A Connection dropped without close_database closes silently: that is how an
// operation that failed midway lets its connection go. close_database may be
// called while Statements of the connection are still alive (they are
// finalised when they go out of scope); a Transaction must be committed or
// destroyed before it.
//
// Statement and Transaction are thin RAII wrappers; their failures are
// DbFailure values (engine code + message) that callers hand to to_app_error.
//
// Thread-safety: a Connection and its statements belong to one thread at a
// time; any number of connections may be open at once on different threads.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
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

// The embedding BLOB: little-endian float32, no header.
std::vector<std::byte> vector_to_blob(std::span<const float> vector);
std::vector<float> blob_to_vector(std::span<const std::byte> blob);

}  // namespace quillory
