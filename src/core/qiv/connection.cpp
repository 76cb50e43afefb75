/*
 * Runs SQL text on one SQLite connection and turns result rows into JSON objects or hands them to
 * a reader row by row. A call prepares a statement, binds its parameters, steps it and converts
 * the current row. The calls that take JSON parameters borrow the statement from the connection's
 * cache through a guard object, which decides on destruction whether it goes back; the others
 * prepare one that dies with the call. Failures travel as SqliteError values, built while the
 * connection is still open because code and message are read from it. Cached statements belong to
 * their connection and are finalized before it closes.
 */
#include "core/qiv/connection.h"

#include <sqlite3.h>

#include <cerrno>
#include <cstring>

namespace corvane::core {

namespace {

// Finalizes the statement on every path.
struct Statement {
  sqlite3_stmt* stmt = nullptr;
  Statement() = default;
  // A copy would hold the same pointer, and the second destructor would finalize a statement that
  // is already gone.
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() {
    if (stmt) sqlite3_finalize(stmt);
  }
};

// Takes a primary code, so callers mask an extended one with 0xff first. For these four
// sqlite_error adds the system's own description to the message.
bool has_os_cause(int primary) {
  return primary == SQLITE_CANTOPEN || primary == SQLITE_IOERR || primary == SQLITE_FULL || primary == SQLITE_PERM;
}

// The tail pointer is not asked for, so text after the first statement is ignored;
// Connection::exec is the call that goes on to the rest. On success `out` owns the statement.
std::expected<void, SqliteError> prepare(sqlite3* db, std::string_view sql, Statement& out) {
  const int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &out.stmt, nullptr);
  if (rc != SQLITE_OK) return std::unexpected(sqlite_error(db, rc));
  if (!out.stmt) {
    // Only whitespace or comments: nothing to run.
    return std::unexpected(sqlite_error(SQLITE_MISUSE, "no SQL statement to run"));
  }
  return {};
}

std::expected<void, SqliteError> bind_value(sqlite3* db, sqlite3_stmt* stmt, int index, const SqlValue& value) {
  int rc = SQLITE_OK;
  if (std::holds_alternative<std::monostate>(value)) {
    rc = sqlite3_bind_null(stmt, index);
  } else if (const auto* i = std::get_if<std::int64_t>(&value)) {
    rc = sqlite3_bind_int64(stmt, index, *i);
  } else if (const auto* d = std::get_if<double>(&value)) {
    rc = sqlite3_bind_double(stmt, index, *d);
  } else if (const auto* s = std::get_if<std::string>(&value)) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes during this call. The value may be a temporary
    // made by `convert` in bind_all, gone before the statement is stepped, so a plain pointer to
    // it would dangle.
    rc = sqlite3_bind_text64(stmt, index, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  } else if (const auto* b = std::get_if<SqlBlob>(&value)) {
    rc = sqlite3_bind_blob64(stmt, index, b->bytes.data(), b->bytes.size(), SQLITE_TRANSIENT);
  }
  if (rc != SQLITE_OK) return std::unexpected(sqlite_error(db, rc));
  return {};
}

// `convert` turns one element into something bind_value accepts: json_to_sql for JSON parameters,
// identity for values that are SqlValue already.
template <class Values, class Convert>
std::expected<void, SqliteError> bind_all(sqlite3* db, sqlite3_stmt* stmt, const Values& values, Convert convert) {
  // SQLite gives the highest parameter index here, not the number of places used: "?1 = ?1" takes
  // one value, while a lone "?3" takes three. Without the check, parameters left unbound would
  // silently count as NULL.
  const int expected = sqlite3_bind_parameter_count(stmt);
  if (static_cast<std::size_t>(expected) != values.size()) {
    return std::unexpected(sqlite_error(SQLITE_RANGE, "wrong number of parameters: the statement takes " +
                                                          std::to_string(expected) + ", " +
                                                          std::to_string(values.size()) + " given"));
  }
  // SQLite numbers parameters from 1, unlike result columns, which start at 0.
  int index = 1;
  for (const auto& v : values) {
    if (auto r = bind_value(db, stmt, index++, convert(v)); !r) return r;
  }
  return {};
}

// Binds, steps once and gives the changed-row count.
template <class Values, class Convert>
std::expected<std::uint64_t, SqliteError> run_execute(sqlite3* db, sqlite3_stmt* stmt, const Values& values,
                                                      Convert convert) {
  if (auto r = bind_all(db, stmt, values, convert); !r) return std::unexpected(r.error());
  const int rc = sqlite3_step(stmt);
  // This depends on a row turning up, not on the kind of statement: a SELECT that finds nothing
  // goes straight to SQLITE_DONE and passes.
  if (rc == SQLITE_ROW) {
    return std::unexpected(
        sqlite_error(SQLITE_MISUSE, "execute returned results; use query for statements that return rows"));
  }
  if (rc != SQLITE_DONE) return std::unexpected(sqlite_error(db, rc));
  // SQLite keeps this count from the latest completed INSERT, UPDATE or DELETE, so after another
  // kind of statement, such as CREATE TABLE, it is still the earlier one's number.
  return static_cast<std::uint64_t>(sqlite3_changes64(db));
}

std::vector<std::string> column_names(sqlite3_stmt* stmt) {
  const int count = sqlite3_column_count(stmt);
  std::vector<std::string> columns;
  columns.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const char* name = sqlite3_column_name(stmt, i);
    // SQLite may give a null name when it runs out of memory; it becomes an empty key. The names
    // become JSON keys, and nlohmann::json throws on invalid UTF-8 when it serializes.
    columns.push_back(sanitize_utf8(name ? name : ""));
  }
  return columns;
}

// Binds and steps through every row as an object. The column names are read
// at the first row: a statement kept from before a schema change is prepared
// again by that step, and "SELECT *" may then have more columns.
template <class Values, class Convert>
std::expected<std::vector<nlohmann::json>, SqliteError> run_query(sqlite3* db, sqlite3_stmt* stmt, const Values& values,
                                                                  Convert convert) {
  if (auto r = bind_all(db, stmt, values, convert); !r) return std::unexpected(r.error());
  std::vector<nlohmann::json> rows;
  std::vector<std::string> columns;
  for (;;) {
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return std::unexpected(sqlite_error(db, rc));
    // `rows` is empty only until the first push below, so the names are read once per run, and not
    // at all when there are no rows.
    if (rows.empty()) columns = column_names(stmt);
    rows.push_back(row_to_object(stmt, columns));
  }
  return rows;
}

// Binds and hands every row to `read` as it is stepped.
std::expected<void, SqliteError> run_each_row(sqlite3* db, sqlite3_stmt* stmt, const SqlParams& params,
                                              const RowReader& read) {
  if (auto r = bind_all(db, stmt, params, json_to_sql); !r) return r;
  // The Row holds just the statement pointer, so this one object shows whichever row was stepped
  // last.
  const Row row(stmt);
  for (;;) {
    const int rc = sqlite3_step(stmt);
    if (rc == SQLITE_DONE) return {};
    if (rc != SQLITE_ROW) return std::unexpected(sqlite_error(db, rc));
    read(row);
  }
}

template <class Values, class Convert>
std::expected<std::vector<nlohmann::json>, SqliteError> query_impl(sqlite3* db, std::string_view sql,
                                                                   const Values& values, Convert convert) {
  Statement st;
  if (auto r = prepare(db, sql, st); !r) return std::unexpected(r.error());
  return run_query(db, st.stmt, values, convert);
}

// Returns a reference, so bind_all passes the caller's value on without copying its text or blob.
const SqlValue& identity(const SqlValue& v) { return v; }

}  // namespace

// A statement of the connection's cache, lent to one call. Reset and
// unbound, it goes back to the cache when the call succeeded; after a failure
// it is finalized, so a statement whose run went wrong is never used again.
class CachedStatement {
 public:
  explicit CachedStatement(Connection& connection) : connection_(connection) {}
  CachedStatement(const CachedStatement&) = delete;
  CachedStatement& operator=(const CachedStatement&) = delete;

  ~CachedStatement() {
    // Nothing was borrowed: prepare failed or was not called.
    if (node_.empty()) return;
    sqlite3_stmt* stmt = node_.mapped();
    if (!succeeded_) {
      sqlite3_finalize(stmt);
      return;
    }
    // A statement that has been stepped refuses new bindings until it is reset. Clearing the
    // bindings then frees the copies of texts and blobs that SQLite made for this run.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
    auto& kept = connection_.statements_.kept_;
    // Checked before the insert. With a capacity of 128 and 128 texts kept, all 128 are finalized
    // and this one goes in alone, leaving a size of 1. A capacity of 0 therefore still keeps the
    // latest statement.
    if (kept.size() >= connection_.statements_.capacity_) connection_.statements_.clear();
    // The same text may have been prepared and kept again meanwhile (a
    // nested use of it): that one stays, this one goes.
    auto back = kept.insert(std::move(node_));
    if (!back.inserted) sqlite3_finalize(back.node.mapped());
  }

  std::expected<void, SqliteError> prepare(std::string_view sql) {
    auto& kept = connection_.statements_.kept_;
    // Extracting the node takes text and statement out of the map together, without copying the
    // key. While it is out, a nested call with the same text finds nothing here and prepares its
    // own.
    if (auto it = kept.find(sql); it != kept.end()) {
      node_ = kept.extract(it);
      return {};
    }
    sqlite3* db = connection_.db_;
    sqlite3_stmt* stmt = nullptr;
    // The persistent flag tells SQLite that the statement will be kept for long, so that it spares
    // the connection's small pool of lookaside memory.
    const int rc =
        sqlite3_prepare_v3(db, sql.data(), static_cast<int>(sql.size()), SQLITE_PREPARE_PERSISTENT, &stmt, nullptr);
    if (rc != SQLITE_OK) return std::unexpected(sqlite_error(db, rc));
    if (!stmt) return std::unexpected(sqlite_error(SQLITE_MISUSE, "no SQL statement to run"));
    // A map node can only be obtained from a map, so a temporary one makes it. A fresh statement
    // then has the same form as a borrowed one, and the destructor returns both the same way.
    StatementCache::Map lone;
    node_ = lone.extract(lone.emplace(std::string(sql), stmt).first);
    return {};
  }

  // Call only after prepare has succeeded; an empty node has no mapped value to read.
  sqlite3_stmt* get() const { return node_.mapped(); }

  // Records whether the run succeeded and passes the outcome through. A run that never gets here,
  // for instance because a RowReader throws, leaves `succeeded_` false, and the statement is
  // finalized.
  template <class T>
  std::expected<T, SqliteError> settle(std::expected<T, SqliteError> outcome) {
    succeeded_ = outcome.has_value();
    return outcome;
  }

 private:
  Connection& connection_;
  StatementCache::Map::node_type node_;
  bool succeeded_ = false;
};

// The own statements are finalized before the map is replaced, or their pointers would be lost. A
// moved-from map is not guaranteed to be empty, so the other one is emptied without finalizing:
// its statements now belong here.
StatementCache& StatementCache::operator=(StatementCache&& other) noexcept {
  if (this != &other) {
    clear();
    kept_ = std::move(other.kept_);
    capacity_ = other.capacity_;
    other.kept_.clear();
  }
  return *this;
}

// A statement that is lent out at this moment is not in the map and stays valid for its borrower.
void StatementCache::clear() noexcept {
  for (auto& [sql, stmt] : kept_) sqlite3_finalize(stmt);
  kept_.clear();
}

// Compares the primary code, so extended forms count too: SQLITE_CORRUPT_INDEX is 779, and 779 &
// 0xff is 11, SQLITE_CORRUPT.
bool SqliteError::is_damage() const {
  const int p = primary_code();
  return p == SQLITE_CORRUPT || p == SQLITE_NOTADB;
}

SqliteError sqlite_error(int rc, std::string message) { return SqliteError{rc, std::move(message)}; }

SqliteError sqlite_error(sqlite3* db, int rc) {
  SqliteError e;
  e.code = db ? sqlite3_extended_errcode(db) : rc;
  // The connection's code is kept only when it refines `rc`: for rc 10 (SQLITE_IOERR) a recorded
  // 266 (SQLITE_IOERR_READ) has the same low byte and stays. If the low bytes differ, it belongs
  // to something else and `rc` is used.
  if ((e.code & 0xff) != (rc & 0xff)) e.code = rc;
  const char* msg = db ? sqlite3_errmsg(db) : nullptr;
  e.message = msg && *msg ? msg : sqlite3_errstr(rc);
  if (db && has_os_cause(rc & 0xff)) {
    const int sys = sqlite3_system_errno(db);
    if (sys != 0) {
      e.message += " (";
      e.message += std::strerror(sys);
      e.message += ")";
    }
  }
  return e;
}

// Closes the own database before taking over the other's handle, and nulls that handle so the
// other's destructor does not close it as well.
Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    close();
    db_ = other.db_;
    other.db_ = nullptr;
    statements_ = std::move(other.statements_);
  }
  return *this;
}

Connection::~Connection() { close(); }

void Connection::close() {
  // Statements go first: sqlite3_close_v2 puts off the real close while any statement is
  // unfinalized. Nulling the handle afterwards makes a second close harmless.
  statements_.clear();
  if (db_) {
    sqlite3_close_v2(db_);
    db_ = nullptr;
  }
}

std::expected<Connection, SqliteError> Connection::open_file(const std::filesystem::path& path, const char* vfs) {
  sqlite3* db = nullptr;
  const int rc =
      sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, vfs);
  // SQLite usually hands out a handle even when opening fails, and it must be closed too. Owning
  // it before the check does that, and the error is still read while the handle is open.
  Connection conn(db);
  if (rc != SQLITE_OK) return std::unexpected(sqlite_error(db, rc));
  sqlite3_extended_result_codes(db, 1);
  return conn;
}

std::expected<Connection, SqliteError> Connection::open_memory() {
  sqlite3* db = nullptr;
  const int rc = sqlite3_open_v2(
      ":memory:", &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX, nullptr);
  Connection conn(db);
  if (rc != SQLITE_OK) return std::unexpected(sqlite_error(db, rc));
  sqlite3_extended_result_codes(db, 1);
  return conn;
}

// Each statement is prepared only after the one before it has run, so it can use a table just
// created. For "CREATE TABLE t(x); -- end" the first round runs the CREATE, the second gets no
// statement for the comment, and the loop ends with the text used up.
std::expected<void, SqliteError> Connection::exec(std::string_view sql) {
  while (!sql.empty()) {
    Statement st;
    const char* tail = nullptr;
    const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &st.stmt, &tail);
    if (rc != SQLITE_OK) return std::unexpected(sqlite_error(db_, rc));
    sql.remove_prefix(static_cast<std::size_t>(tail - sql.data()));
    if (!st.stmt) continue;  // whitespace or a comment
    for (;;) {
      const int step = sqlite3_step(st.stmt);
      if (step == SQLITE_DONE) break;
      if (step != SQLITE_ROW) return std::unexpected(sqlite_error(db_, step));
    }
  }
  return {};
}

std::expected<std::uint64_t, SqliteError> Connection::execute(std::string_view sql, const SqlParams& params) {
  CachedStatement st(*this);
  if (auto r = st.prepare(sql); !r) return std::unexpected(r.error());
  return st.settle(run_execute(db_, st.get(), params, json_to_sql));
}

std::expected<std::vector<nlohmann::json>, SqliteError> Connection::query(std::string_view sql,
                                                                          const SqlParams& params) {
  CachedStatement st(*this);
  if (auto r = st.prepare(sql); !r) return std::unexpected(r.error());
  return st.settle(run_query(db_, st.get(), params, json_to_sql));
}

std::expected<void, SqliteError> Connection::each_row(std::string_view sql, const SqlParams& params,
                                                      const RowReader& read) {
  CachedStatement st(*this);
  if (auto r = st.prepare(sql); !r) return std::unexpected(r.error());
  return st.settle(run_each_row(db_, st.get(), params, read));
}

// The values are SqlValue already, so they are bound as they are, and the statement bypasses the
// cache.
std::expected<std::vector<nlohmann::json>, SqliteError> Connection::query_values(std::string_view sql,
                                                                                 const std::vector<SqlValue>& values) {
  return query_impl(db_, sql, values, identity);
}

SqliteError Connection::last_error(int rc) const { return sqlite_error(db_, rc); }

std::int64_t Connection::total_changes() const { return db_ ? sqlite3_total_changes64(db_) : 0; }

SqlValue column_value(sqlite3_stmt* stmt, int index) {
  switch (sqlite3_column_type(stmt, index)) {
    case SQLITE_INTEGER:
      return static_cast<std::int64_t>(sqlite3_column_int64(stmt, index));
    case SQLITE_FLOAT:
      return sqlite3_column_double(stmt, index);
    case SQLITE_TEXT: {
      // The text is fetched before its length: fetching may convert it to UTF-8, and the byte
      // count must be that of the converted form. Using the count also keeps any zero bytes inside
      // the text.
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
      const int n = sqlite3_column_bytes(stmt, index);
      return std::string(p ? p : "", static_cast<std::size_t>(n));
    }
    case SQLITE_BLOB: {
      // For an empty blob SQLite gives a null pointer and a length of 0, which makes an empty
      // vector.
      const auto* p = static_cast<const std::uint8_t*>(sqlite3_column_blob(stmt, index));
      const int n = sqlite3_column_bytes(stmt, index);
      return SqlBlob{std::vector<std::uint8_t>(p, p + n)};
    }
    default:
      return std::monostate{};
  }
}

namespace {

// sql_to_json(column_value(...)) without the copy in between: a text is
// checked and copied once, straight from the statement.
nlohmann::json column_json(sqlite3_stmt* stmt, int index) {
  switch (sqlite3_column_type(stmt, index)) {
    case SQLITE_INTEGER:
      return static_cast<std::int64_t>(sqlite3_column_int64(stmt, index));
    case SQLITE_TEXT: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, index));
      const int n = sqlite3_column_bytes(stmt, index);
      return sanitize_utf8(std::string_view(p ? p : "", static_cast<std::size_t>(n)));
    }
    case SQLITE_NULL:
      return nullptr;
    // Floats and blobs take the ordinary way through SqlValue.
    default:
      return sql_to_json(column_value(stmt, index));
  }
}

}  // namespace

int Row::size() const noexcept { return sqlite3_column_count(stmt_); }

int Row::find(std::string_view name) const noexcept {
  // Searches from the end, so for "SELECT a, b, a" the name "a" gives 2. The -1 for a missing name
  // can go straight to text, text_view, integer or is_text, which treat a negative column as
  // holding no such value.
  for (int i = sqlite3_column_count(stmt_) - 1; i >= 0; --i) {
    const char* n = sqlite3_column_name(stmt_, i);
    if (n && name == n) return i;
  }
  return -1;
}

nlohmann::json Row::json(int column) const { return column_json(stmt_, column); }

std::optional<std::string> Row::text(int column) const {
  switch (column < 0 ? SQLITE_NULL : sqlite3_column_type(stmt_, column)) {
    case SQLITE_TEXT: {
      const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
      const int n = sqlite3_column_bytes(stmt_, column);
      return sanitize_utf8(std::string_view(p ? p : "", static_cast<std::size_t>(n)));
    }
    case SQLITE_BLOB:
      return json(column).get<std::string>();
    default:
      return std::nullopt;
  }
}

std::optional<std::string_view> Row::text_view(int column, std::string& scratch) const {
  // A blob's digits exist nowhere in the statement, so they have to live in `scratch`. For other
  // types there is no text, and `scratch` stays untouched.
  if (column < 0 || sqlite3_column_type(stmt_, column) != SQLITE_TEXT) {
    auto copy = text(column);
    if (!copy) return std::nullopt;
    scratch = std::move(*copy);
    return scratch;
  }
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, column));
  const std::string_view stored(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt_, column)));
  if (valid_utf8(stored)) return stored;
  scratch = sanitize_utf8(stored);
  return scratch;
}

// Nothing is converted: a float 3.0 or the text "3" gives nullopt.
std::optional<std::int64_t> Row::integer(int column) const {
  if (column < 0 || sqlite3_column_type(stmt_, column) != SQLITE_INTEGER) return std::nullopt;
  return static_cast<std::int64_t>(sqlite3_column_int64(stmt_, column));
}

bool Row::is_text(int column) const noexcept {
  return column >= 0 && sqlite3_column_type(stmt_, column) == SQLITE_TEXT;
}

nlohmann::json row_to_object(sqlite3_stmt* stmt, const std::vector<std::string>& columns) {
  nlohmann::json row = nlohmann::json::object();
  for (std::size_t i = 0; i < columns.size(); ++i) {
    // `columns` must be in the statement's own order, since the position is the column index.
    // Assignment overwrites, so columns a, b, a holding 1, 2, 3 give {"a":3,"b":2}.
    row[columns[i]] = column_json(stmt, static_cast<int>(i));
  }
  return row;
}

}  // namespace corvane::core
