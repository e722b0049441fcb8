// Connections, statements and the migration runner.
//
// Every operation borrows a connection for its duration. Opening one costs far
// more than most commands (the engine parses the whole schema on a
// connection's first statement, and the migration check reads the applied
// names), so each thread keeps the connection it last handed back and lends it
// again; a new connection is opened, and brought up to date, only when the
// thread has none it may reuse. The runner reads the applied names first without any lock, so the
// common case (nothing pending) never waits for another writer. Only when
// something is pending does it take the write lock (BEGIN IMMEDIATE) and read
// the names again under it: two first openings therefore never both try to
// apply the same migrations, and the later one simply finds nothing left to do.
#include "core/db.h"

#include <dlfcn.h>
#include <sqlite3.h>

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include "core/detail/schema.h"
#include "core/log.h"
#include "core/paths.h"
#include "platform/runtime/immortal.h"

namespace quillory {
namespace {

constexpr int kOpenFlags =
    SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
static_assert(kOpenFlags == 0x8046);
constexpr int kBusyTimeoutMs = 5000;
// vec0 hands out vectors through the page cache, whose default size (2 MB) is
// far smaller than a folder's vectors: without a map every row is read from
// the operating system again (a candidate read measured 30x slower). The map
// is address space, not memory; where mapping is unavailable reads stay
// plain. It asks for the whole file: the engine caps the map at its build's
// limit (2 GiB on Debian). With a smaller map, the pages beyond it (a
// library of 200,000 images fills 1.3 GB) were read the slow way, and the
// passes over every vector took minutes.
constexpr std::string_view kMapForReads = "PRAGMA mmap_size = 1099511627776";
constexpr std::string_view kRestart = "Please restart the application";

using EntryPoint = void (*)();

DbFailure failure_of(sqlite3* db, int rc) {
  if (db == nullptr) return DbFailure{rc, sqlite3_errstr(rc)};
  return DbFailure{sqlite3_extended_errcode(db), sqlite3_errmsg(db)};
}

// vec0.so ships beside the executable; it is loaded once per process and its
// entry point handed to the engine, which runs it for every new connection.
EntryPoint vec0_entry_point() {
  static EntryPoint entry = []() -> EntryPoint {
    const auto path = executable_dir() / "vec0.so";
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
      log_error("client_lib::db", std::string("Failed to load vector extension: ") + dlerror());
      return nullptr;
    }
    void* symbol = dlsym(handle, "sqlite3_vec_init");
    if (symbol == nullptr) {
      log_error("client_lib::db",
                std::string("Failed to find vector extension entry: ") + dlerror());
      return nullptr;
    }
    return reinterpret_cast<EntryPoint>(symbol);
  }();
  return entry;
}

void print_stdout_line(const std::string& line) {
  std::string out = line + "\n";
  std::fwrite(out.data(), 1, out.size(), stdout);
  std::fflush(stdout);
}

Error init_error(const DbFailure& failure, std::string_view dev, std::string_view display) {
  return to_app_error(failure, "initialize_database", {}, dev, display, kActionRetryOrRestart);
}

Result<Connection> open_connection(const std::string& path) {
  if (path.find('\0') != std::string::npos) {
    return std::unexpected(init_error(DbFailure{SQLITE_CANTOPEN, "path holds a NUL byte"},
                                      "Failed to open database",
                                      "There is an issue with the database file"));
  }
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, kOpenFlags, nullptr);
  Connection connection(raw);
  auto fail = [&](int code) {
    return std::unexpected(init_error(failure_of(raw, code), "Failed to open database",
                                      "There is an issue with the database file"));
  };
  if (rc != SQLITE_OK) return fail(rc);
  if (int busy = sqlite3_busy_timeout(raw, kBusyTimeoutMs); busy != SQLITE_OK) return fail(busy);
  // Debian builds the engine with enforcement off: switch it on before any
  // other statement runs on this connection.
  if (auto on = connection.exec("PRAGMA foreign_keys = ON"); !on) {
    return std::unexpected(init_error(on.error(), "Failed to open database",
                                      "There is an issue with the database file"));
  }
  (void)connection.exec(kMapForReads);
  return connection;
}

Result<std::vector<std::string>> read_applied_names(const Connection& connection) {
  constexpr std::string_view kDisplay = "There is an issue with the database";
  auto statement = Statement::prepare(connection, "SELECT name FROM migrations");
  if (!statement) {
    return std::unexpected(
        init_error(statement.error(), "Failed to prepare migrations query", kDisplay));
  }
  std::vector<std::string> names;
  while (true) {
    auto row = statement->step();
    if (!row) {
      // The first step runs the query; later ones fetch rows.
      const auto dev =
          names.empty() ? "Failed to execute migrations query" : "Failed to read migration row";
      return std::unexpected(init_error(row.error(), dev, kDisplay));
    }
    if (!*row) break;
    auto name = statement->column_text(0);
    if (!name) {
      return std::unexpected(init_error(DbFailure{SQLITE_MISMATCH, "name is not text"},
                                        "Failed to get migration name", kDisplay));
    }
    names.push_back(std::move(*name));
  }
  return names;
}

std::vector<const Migration*> pending_migrations(const std::vector<std::string>& applied) {
  std::vector<const Migration*> pending;
  for (const auto& migration : migrations()) {
    if (std::find(applied.begin(), applied.end(), migration.name) == applied.end()) {
      pending.push_back(&migration);
    }
  }
  return pending;
}

Error setup_error(const DbFailure& failure, std::string_view dev, ContextMap context) {
  return to_app_error(failure, "initialize_database", std::move(context), dev,
                      "There is an issue with database setup", kRestart);
}

DbResult<void> record_migration(const Connection& connection, const std::string& name) {
  auto statement = Statement::prepare(connection, "INSERT INTO migrations (name) VALUES (?1)");
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = statement->bind_text(1, name); !bound) return bound;
  if (auto done = statement->step(); !done) return std::unexpected(done.error());
  return {};
}

// Applies what is still pending under the write lock; rolls the whole run back
// on any failure.
Status apply_pending(const Connection& connection) {
  auto transaction = Transaction::begin(connection);
  if (!transaction) {
    return std::unexpected(init_error(transaction.error(), "Failed to start transaction",
                                      "There is an issue with the database"));
  }
  auto applied = read_applied_names(connection);
  if (!applied) return std::unexpected(applied.error());

  std::int64_t count = 0;
  for (const Migration* migration : pending_migrations(*applied)) {
    const std::string name(migration->name);
    if (auto ran = connection.exec(migration->sql); !ran) {
      return std::unexpected(setup_error(ran.error(), "Failed to apply migration '" + name + "'",
                                         {{"migration", name}}));
    }
    if (auto recorded = record_migration(connection, name); !recorded) {
      return std::unexpected(setup_error(
          recorded.error(), "Failed to record migration '" + name + "'", {{"migration", name}}));
    }
    print_stdout_line("Applied migration: " + name);
    ++count;
  }
  if (auto committed = transaction->commit(); !committed) {
    return std::unexpected(setup_error(committed.error(), "Failed to commit migrations transaction",
                                       {{"applied_count", std::to_string(count)}}));
  }
  if (count > 0) print_stdout_line("Applied " + std::to_string(count) + " migrations");
  return {};
}

// ---- The thread's idle connection ----

// The connection a thread handed back last, and the database this thread last
// opened a connection to: the path as asked for and the file name the engine
// resolved it to. An idle connection serves a lending only when its file name
// is the one resolved for the path asked for now.
struct ThreadConnection {
  sqlite3* idle = nullptr;
  std::string requested_path;
  std::string engine_path;
  ThreadConnection() = default;
  ThreadConnection(const ThreadConnection&) = delete;
  ThreadConnection& operator=(const ThreadConnection&) = delete;
  ~ThreadConnection() { drop_idle(); }
  void drop_idle() {
    if (idle != nullptr) sqlite3_close_v2(std::exchange(idle, nullptr));
  }
};

ThreadConnection& thread_connection() {
  thread_local ThreadConnection connection;
  return connection;
}

std::string database_path() { return (app_data_dir() / "data.db").string(); }

std::string engine_path_of(sqlite3* handle) {
  const char* name = sqlite3_db_filename(handle, "main");
  return name != nullptr ? name : "";
}

void remember_opened(sqlite3* handle, const std::string& path) {
  ThreadConnection& slot = thread_connection();
  slot.requested_path = path;
  slot.engine_path = engine_path_of(handle);
}

// The connections initialize_database has lent and not yet seen again: only
// these may go back to an idle slot (a Connection made from a handle of the
// caller's own is closed as before). A lent connection is always either
// handed back or dropped, and both take it out of the set.
// Pool threads live until the process ends and may still lend connections
// while static objects are destroyed at exit, so these never are.
std::mutex& lent_mutex() {
  static Immortal<std::mutex> mutex;
  return mutex.get();
}
std::vector<sqlite3*>& lent_handles() {
  static Immortal<std::vector<sqlite3*>> handles;
  return handles.get();
}
void mark_lent(sqlite3* handle) {
  std::lock_guard lock(lent_mutex());
  lent_handles().push_back(handle);
}
bool take_lent(sqlite3* handle) {
  std::lock_guard lock(lent_mutex());
  auto& handles = lent_handles();
  const auto found = std::find(handles.begin(), handles.end(), handle);
  if (found == handles.end()) return false;
  *found = handles.back();
  handles.pop_back();
  return true;
}
void close_unlent(sqlite3* handle) {
  take_lent(handle);
  sqlite3_close_v2(handle);
}

// A statement of the connection's last user that is still stepping would keep
// a read open under the next user's writes.
bool has_running_statement(sqlite3* handle) {
  for (sqlite3_stmt* s = sqlite3_next_stmt(handle, nullptr); s != nullptr;
       s = sqlite3_next_stmt(handle, s)) {
    if (sqlite3_stmt_busy(s) != 0) return true;
  }
  return false;
}

// Renamed, removed or replaced since the connection opened it.
bool file_has_moved(sqlite3* handle) {
  int moved = 0;
  if (sqlite3_file_control(handle, "main", SQLITE_FCNTL_HAS_MOVED, &moved) != SQLITE_OK) {
    return true;
  }
  return moved != 0;
}

// The idle connection when it still serves `path`; the slot is emptied either
// way (a connection that does not serve is closed).
sqlite3* take_idle(const std::string& path) {
  ThreadConnection& slot = thread_connection();
  if (slot.idle == nullptr) return nullptr;
  const bool serves = slot.requested_path == path &&
                      engine_path_of(slot.idle) == slot.engine_path && !file_has_moved(slot.idle) &&
                      !has_running_statement(slot.idle) && sqlite3_get_autocommit(slot.idle) != 0;
  if (!serves) {
    slot.drop_idle();
    return nullptr;
  }
  return std::exchange(slot.idle, nullptr);
}

// Keeps a handed-back connection for the thread's next lending; false when it
// cannot be kept (a transaction that will not roll back, or the slot already
// holds a nested lending's connection).
bool keep_idle(sqlite3* handle) {
  if (sqlite3_get_autocommit(handle) == 0) {
    sqlite3_exec(handle, "ROLLBACK", nullptr, nullptr, nullptr);
    if (sqlite3_get_autocommit(handle) == 0) return false;
  }
  ThreadConnection& slot = thread_connection();
  if (slot.idle != nullptr) return false;
  slot.idle = handle;
  return true;
}

}  // namespace

// ---- Connection ----

Connection::Connection(Connection&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)) {}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    if (handle_ != nullptr) close_unlent(handle_);
    handle_ = std::exchange(other.handle_, nullptr);
  }
  return *this;
}

Connection::~Connection() {
  if (handle_ != nullptr) close_unlent(handle_);
}

DbResult<void> Connection::exec(std::string_view sql) const {
  const std::string text(sql);
  const int rc = sqlite3_exec(handle_, text.c_str(), nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(failure_of(handle_, rc));
  return {};
}

std::int64_t Connection::last_insert_rowid() const { return sqlite3_last_insert_rowid(handle_); }

int Connection::changes() const { return sqlite3_changes(handle_); }

// ---- Statement ----

DbResult<Statement> Statement::prepare(const Connection& connection, std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  const int rc = sqlite3_prepare_v2(connection.get(), sql.data(), static_cast<int>(sql.size()),
                                    &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return std::unexpected(failure_of(connection.get(), rc));
  }
  if (stmt == nullptr) return std::unexpected(DbFailure{SQLITE_MISUSE, "empty statement"});
  return Statement(connection.get(), stmt);
}

Statement::Statement(Statement&& other) noexcept
    : db_(other.db_), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
  if (this != &other) {
    sqlite3_finalize(stmt_);
    db_ = other.db_;
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

Statement::~Statement() { sqlite3_finalize(stmt_); }

namespace {
DbResult<void> bind_result(sqlite3* db, int rc) {
  if (rc != SQLITE_OK) return std::unexpected(failure_of(db, rc));
  return {};
}
}  // namespace

DbResult<void> Statement::bind_int64(int index, std::int64_t value) {
  return bind_result(db_, sqlite3_bind_int64(stmt_, index, value));
}

DbResult<void> Statement::bind_double(int index, double value) {
  return bind_result(db_, sqlite3_bind_double(stmt_, index, value));
}

DbResult<void> Statement::bind_text(int index, std::string_view value) {
  return bind_result(db_, sqlite3_bind_text64(stmt_, index, value.data(), value.size(),
                                              SQLITE_TRANSIENT, SQLITE_UTF8));
}

DbResult<void> Statement::bind_blob(int index, std::span<const std::byte> value) {
  // A null pointer would bind NULL; an empty BLOB must stay a BLOB.
  if (value.empty()) return bind_result(db_, sqlite3_bind_zeroblob(stmt_, index, 0));
  return bind_result(
      db_, sqlite3_bind_blob64(stmt_, index, value.data(), value.size(), SQLITE_TRANSIENT));
}

DbResult<void> Statement::bind_null(int index) {
  return bind_result(db_, sqlite3_bind_null(stmt_, index));
}

DbResult<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return std::unexpected(failure_of(db_, rc));
}

DbResult<void> Statement::reset() {
  const int rc = sqlite3_reset(stmt_);
  sqlite3_clear_bindings(stmt_);
  return bind_result(db_, rc);
}

bool Statement::column_is_null(int index) const {
  return sqlite3_column_type(stmt_, index) == SQLITE_NULL;
}

std::int64_t Statement::column_int64(int index) const { return sqlite3_column_int64(stmt_, index); }

double Statement::column_double(int index) const { return sqlite3_column_double(stmt_, index); }

std::optional<std::string> Statement::column_text(int index) const {
  if (sqlite3_column_type(stmt_, index) != SQLITE_TEXT) return std::nullopt;
  const auto* text = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, index));
  const int size = sqlite3_column_bytes(stmt_, index);
  return std::string(text != nullptr ? text : "", static_cast<std::size_t>(size));
}

std::vector<std::byte> Statement::column_blob(int index) const {
  const auto* data = static_cast<const std::byte*>(sqlite3_column_blob(stmt_, index));
  const int size = sqlite3_column_bytes(stmt_, index);
  if (data == nullptr || size <= 0) return {};
  return std::vector<std::byte>(data, data + size);
}

// ---- Transaction ----

DbResult<Transaction> Transaction::begin(const Connection& connection) {
  // Deferred transactions that later write can fail at once with BUSY,
  // ignoring the busy timeout; taking the write lock up front waits instead.
  if (auto begun = connection.exec("BEGIN IMMEDIATE"); !begun) {
    return std::unexpected(begun.error());
  }
  return Transaction(connection.get());
}

Transaction::Transaction(Transaction&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Transaction::~Transaction() {
  if (db_ != nullptr) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
}

DbResult<void> Transaction::commit() {
  const int rc = sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(failure_of(db_, rc));
  db_ = nullptr;
  return {};
}

// ---- Opening and closing ----

DbResult<void> bind_values(Statement& statement, std::span<const SqlValue> values) {
  // A value too few would silently run as NULL: a mismatch is a failure.
  if (sqlite3_bind_parameter_count(statement.get()) != static_cast<int>(values.size())) {
    return std::unexpected(DbFailure{SQLITE_RANGE, "Wrong number of parameters"});
  }
  int index = 0;
  for (const SqlValue& value : values) {
    ++index;
    auto bound = std::visit(
        [&](const auto& v) -> DbResult<void> {
          using T = std::decay_t<decltype(v)>;
          if constexpr (std::is_same_v<T, std::nullptr_t>) {
            return statement.bind_null(index);
          } else if constexpr (std::is_same_v<T, std::int64_t>) {
            return statement.bind_int64(index, v);
          } else if constexpr (std::is_same_v<T, double>) {
            return statement.bind_double(index, v);
          } else if constexpr (std::is_same_v<T, std::string_view>) {
            return statement.bind_text(index, v);
          } else {
            return statement.bind_blob(index, v);
          }
        },
        value.get());
    if (!bound) return bound;
  }
  return {};
}

DbResult<bool> run_once(Statement& statement, SqlValues values) {
  if (auto reset = statement.reset(); !reset) return std::unexpected(reset.error());
  if (auto bound = bind_values(statement, values); !bound) return std::unexpected(bound.error());
  return statement.step();
}

DbResult<void> execute(const Connection& connection, std::string_view sql, SqlValues values) {
  auto statement = Statement::prepare(connection, sql);
  if (!statement) return std::unexpected(statement.error());
  if (auto bound = bind_values(*statement, values); !bound) return bound;
  auto stepped = statement->step();
  if (!stepped) return std::unexpected(stepped.error());
  return {};
}

Result<Statement> prepare(const Connection& connection, std::string_view sql,
                          std::string_view method, const ContextMap& context,
                          const ErrorTexts& texts) {
  auto statement = Statement::prepare(connection, sql);
  if (!statement) return std::unexpected(to_app_error(statement.error(), method, context, texts));
  return std::move(*statement);
}

Status execute(const Connection& connection, std::string_view sql, SqlValues values,
               std::string_view method, const ContextMap& context, const StatementTexts& texts) {
  auto statement = prepare(connection, sql, method, context, texts.prepare);
  if (!statement) return std::unexpected(statement.error());
  if (auto ran = run_once(*statement, values); !ran) {
    return std::unexpected(to_app_error(ran.error(), method, context, texts.run));
  }
  return {};
}

DbResult<std::int64_t> query_int64(Statement& statement) {
  auto row = statement.step();
  if (!row) return std::unexpected(row.error());
  if (!*row) return std::unexpected(DbFailure{SQLITE_DONE, "Query returned no rows"});
  if (sqlite3_column_type(statement.get(), 0) != SQLITE_INTEGER) {
    return std::unexpected(DbFailure{SQLITE_MISMATCH, "Value is not an integer"});
  }
  return statement.column_int64(0);
}

DbResult<std::int64_t> query_int64(Statement& statement, SqlValues values) {
  if (auto bound = bind_values(statement, values); !bound) return std::unexpected(bound.error());
  return query_int64(statement);
}

DbResult<std::int64_t> query_int64(const Connection& connection, std::string_view sql,
                                   SqlValues values) {
  auto statement = Statement::prepare(connection, sql);
  if (!statement) return std::unexpected(statement.error());
  return query_int64(*statement, values);
}

bool register_vector_extension() {
  EntryPoint entry = vec0_entry_point();
  if (entry == nullptr) return false;
  sqlite3_auto_extension(entry);  // a repeated registration is a no-op
  return true;
}

Result<Connection> initialize_database() {
  const std::string path = database_path();
  if (sqlite3* idle = take_idle(path); idle != nullptr) {
    mark_lent(idle);
    return Connection(idle);
  }
  register_vector_extension();
  auto connection = open_connection(path);
  if (!connection) return connection;

  if (auto created = connection->exec(
          "CREATE TABLE IF NOT EXISTS migrations ("
          "name TEXT PRIMARY KEY, applied_at TIMESTAMP DEFAULT CURRENT_TIMESTAMP)");
      !created) {
    return std::unexpected(init_error(created.error(), "Failed to create migrations table",
                                      "There is an issue with the database"));
  }
  auto applied = read_applied_names(*connection);
  if (!applied) return std::unexpected(applied.error());
  if (!pending_migrations(*applied).empty()) {
    if (auto status = apply_pending(*connection); !status) return std::unexpected(status.error());
  }
  remember_opened(connection->get(), path);
  mark_lent(connection->get());
  return connection;
}

Status close_database(Connection connection) {
  sqlite3* handle = std::exchange(connection.handle_, nullptr);
  if (handle != nullptr && take_lent(handle) && keep_idle(handle)) return {};
  // close_v2: statements the caller still holds are finalised when they go
  // out of scope, and the engine frees the connection after the last one.
  const int rc = sqlite3_close_v2(handle);
  if (rc == SQLITE_OK) return {};
  return std::unexpected(to_app_error(failure_of(handle, rc), "close_database", {},
                                      "Failed to close database", "Unable to close database",
                                      kActionRetryOrRestart));
}

// ---- Vector BLOBs ----

std::vector<std::byte> vector_to_blob(std::span<const float> vector) {
  std::vector<std::byte> blob(vector.size() * sizeof(float));
  if constexpr (std::endian::native == std::endian::little) {
    if (!vector.empty()) std::memcpy(blob.data(), vector.data(), blob.size());
  } else {
    for (std::size_t i = 0; i < vector.size(); ++i) {
      auto bits = std::byteswap(std::bit_cast<std::uint32_t>(vector[i]));
      std::memcpy(blob.data() + i * 4, &bits, 4);
    }
  }
  return blob;
}

std::vector<float> blob_to_vector(std::span<const std::byte> blob) {
  std::vector<float> vector(blob.size() / sizeof(float));
  if constexpr (std::endian::native == std::endian::little) {
    if (!vector.empty()) std::memcpy(vector.data(), blob.data(), vector.size() * sizeof(float));
  } else {
    for (std::size_t i = 0; i < vector.size(); ++i) {
      std::uint32_t bits;
      std::memcpy(&bits, blob.data() + i * 4, 4);
      vector[i] = std::bit_cast<float>(std::byteswap(bits));
    }
  }
  return vector;
}

}  // namespace quillory
