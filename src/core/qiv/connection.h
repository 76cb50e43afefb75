#pragma once
// A small owner of one SQLite connection. Every use of the program's
// connection happens while the database layer's connection lock is held, so
// the connection itself is opened without SQLite's per-connection mutex.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/qiv/sql_value.h"

struct sqlite3;
struct sqlite3_stmt;

namespace corvane::core {

// An error reported by SQLite: its result code (extended) and message. For
// failures that come from the operating system the system's description is
// appended, so "unable to open database file" says why.
struct SqliteError {
  int code = 0;  // extended result code
  std::string message;

  int primary_code() const { return code & 0xff; }
  // Corrupt or not-a-database: the file itself is damaged.
  bool is_damage() const;
  std::string to_string() const { return message; }
};

using SqlParams = std::vector<nlohmann::json>;

class CachedStatement;

// The current row of a statement being stepped, read column by column with
// the conversions that row_to_object applies. Valid only during the call
// that received it.
class Row {
 public:
  explicit Row(sqlite3_stmt* stmt) noexcept : stmt_(stmt) {}
  int size() const noexcept;
  // The position of the column of that name, the last one when the name
  // repeats (as a row object keeps the later value); -1 when none.
  int find(std::string_view name) const noexcept;
  // The value the row object would hold under the column's name.
  nlohmann::json json(int column) const;
  // That value when it is a string (TEXT, or a BLOB as hexadecimal digits).
  std::optional<std::string> text(int column) const;
  // The same text without a copy where it can be: a view of the statement's
  // own bytes when they are well-formed UTF-8, else of `scratch`, which then
  // holds the text as text() gives it. Good until the next row or the next
  // use of `scratch`.
  std::optional<std::string_view> text_view(int column, std::string& scratch) const;
  // That value when it is an integer (an INTEGER column).
  std::optional<std::int64_t> integer(int column) const;
  // Whether the column holds TEXT (SQL's typeof() giving 'text').
  bool is_text(int column) const noexcept;

 private:
  sqlite3_stmt* stmt_;
};

// Called inside the blocking section with each row as it is stepped.
using RowReader = std::function<void(const Row&)>;

// The module statements a connection keeps prepared between calls, by their
// SQL text. Modules run the same few texts over and over, and preparing one
// costs as much as running it. A statement is taken out while it runs, so a
// text used again inside its own run is prepared afresh instead of being
// reset underneath its caller.
class StatementCache {
 public:
  // Beyond this many texts the cache starts over: module texts are a fixed
  // set, so only texts built at run time could grow it.
  static constexpr std::size_t kCapacity = 128;

  StatementCache() = default;
  StatementCache(StatementCache&& other) noexcept : kept_(std::move(other.kept_)), capacity_(other.capacity_) {
    other.kept_.clear();
  }
  StatementCache& operator=(StatementCache&& other) noexcept;
  StatementCache(const StatementCache&) = delete;
  StatementCache& operator=(const StatementCache&) = delete;
  ~StatementCache() { clear(); }

  // Finalizes every kept statement.
  void clear() noexcept;
  std::size_t size() const noexcept { return kept_.size(); }

 private:
  friend class Connection;
  friend class CachedStatement;
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
  };
  using Map = std::unordered_map<std::string, sqlite3_stmt*, Hash, std::equal_to<>>;
  Map kept_;
  std::size_t capacity_ = kCapacity;
};

class Connection {
 public:
  Connection() = default;
  explicit Connection(sqlite3* db) : db_(db) {}
  Connection(Connection&& other) noexcept : db_(other.db_), statements_(std::move(other.statements_)) {
    other.db_ = nullptr;
  }
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Opens a plain file path read-write, creating it when missing. `vfs`
  // names a registered SQLite VFS to open it through; the program leaves it
  // null (the default VFS), tests pass one that injects faults.
  static std::expected<Connection, SqliteError> open_file(const std::filesystem::path& path, const char* vfs = nullptr);
  // A private in-memory database; nullopt-like failure only when SQLite cannot.
  static std::expected<Connection, SqliteError> open_memory();

  explicit operator bool() const { return db_ != nullptr; }
  sqlite3* raw() const { return db_; }
  void close();

  // Runs every statement of an SQL text without parameters, in order, up to
  // the first failure; rows they yield are ignored.
  std::expected<void, SqliteError> exec(std::string_view sql);

  // Prepares the first statement of `sql`, binds `params` by position (their
  // number must equal the statement's highest parameter index), steps once and
  // gives the connection's changed-row count. A statement that yields a row
  // is refused: rows are read with `query`. `execute` and `query` keep their
  // statements prepared for the next call with the same text; `query_values`
  // (texts built at run time) prepares anew each time.
  std::expected<std::uint64_t, SqliteError> execute(std::string_view sql, const SqlParams& params);

  // Prepares the first statement, binds, and reads every row as a JSON object
  // keyed by column name (keys in ascending byte order; a repeated name keeps
  // the later column's value).
  std::expected<std::vector<nlohmann::json>, SqliteError> query(std::string_view sql, const SqlParams& params);
  std::expected<std::vector<nlohmann::json>, SqliteError> query_values(std::string_view sql,
                                                                       const std::vector<SqlValue>& values);
  // As `query`, but each row goes to `read` as it is stepped, and no row
  // object is made.
  std::expected<void, SqliteError> each_row(std::string_view sql, const SqlParams& params, const RowReader& read);

  // The error SQLite reports for the last failed call on this connection.
  SqliteError last_error(int rc) const;

  std::int64_t total_changes() const;

  // Finalizes the statements kept between calls (they are prepared again on
  // their next use).
  void forget_statements() noexcept { statements_.clear(); }
  std::size_t kept_statements() const noexcept { return statements_.size(); }
  // Beyond `n` kept texts the cache starts over (StatementCache::kCapacity
  // unless set).
  void keep_statements_up_to(std::size_t n) noexcept { statements_.capacity_ = n; }

 private:
  friend class CachedStatement;
  sqlite3* db_ = nullptr;
  StatementCache statements_;
};

// Makes a SqliteError for `rc` on `db` (which may be null).
SqliteError sqlite_error(sqlite3* db, int rc);
SqliteError sqlite_error(int rc, std::string message);

// The value of column `index` of the current row of `stmt`.
SqlValue column_value(sqlite3_stmt* stmt, int index);

// One row as a JSON object, keys ascending.
nlohmann::json row_to_object(sqlite3_stmt* stmt, const std::vector<std::string>& columns);

}  // namespace corvane::core
