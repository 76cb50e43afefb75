#include "core/backup/restore.h"

#include <sqlite3.h>
#include <uuid/uuid.h>

#include <variant>

#include "core/async/blocking.h"
#include "core/backup/validate.h"

namespace corvane::core::backup {

using nlohmann::json;

namespace {

// One table's insert statement, prepared once for all its rows. Validation
// has required every row's member names to be exactly the live column names,
// so nothing but those reaches the statement text, and every row of a table
// has the same members in the same (byte) order.
class TableInsert {
 public:
  TableInsert() = default;
  TableInsert(const TableInsert&) = delete;
  TableInsert& operator=(const TableInsert&) = delete;
  ~TableInsert() { sqlite3_finalize(stmt_); }

  std::expected<void, SqliteError> prepare(Connection& connection, std::string_view table, const json& row) {
    std::string sql = "INSERT INTO " + std::string(table) + " (";
    std::string marks;
    bool first = true;
    for (const auto& [column, value] : row.items()) {
      if (!first) {
        sql += ",";
        marks += ",";
      }
      first = false;
      sql += column;
      marks += "?";
    }
    sql += ") VALUES (" + marks + ")";
    if (const int rc = sqlite3_prepare_v2(connection.raw(), sql.c_str(), static_cast<int>(sql.size()), &stmt_, nullptr);
        rc != SQLITE_OK) {
      return std::unexpected(sqlite_error(connection.raw(), rc));
    }
    return {};
  }

  // Binds the row's values where they lie (the row outlives the step) and
  // inserts it. Values are stored as the connection's own binding stores them.
  std::expected<void, SqliteError> insert(sqlite3* db, const json& row) {
    if (static_cast<std::size_t>(sqlite3_bind_parameter_count(stmt_)) != row.size()) {
      return std::unexpected(sqlite_error(SQLITE_RANGE, "wrong number of parameters"));
    }
    int index = 1;
    for (const auto& [column, value] : row.items()) {
      if (const int rc = bind(index++, value); rc != SQLITE_OK) return std::unexpected(sqlite_error(db, rc));
    }
    const int rc = sqlite3_step(stmt_);
    std::expected<void, SqliteError> done;
    if (rc == SQLITE_ROW) done = std::unexpected(sqlite_error(SQLITE_MISUSE, "the statement yields rows"));
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) done = std::unexpected(sqlite_error(db, rc));
    sqlite3_reset(stmt_);
    return done;
  }

 private:
  int bind(int index, const json& value) {
    if (value.is_string()) {
      const auto& text = value.get_ref<const std::string&>();
      return sqlite3_bind_text64(stmt_, index, text.data(), text.size(), SQLITE_STATIC, SQLITE_UTF8);
    }
    const SqlValue v = json_to_sql(value);
    if (std::holds_alternative<std::monostate>(v)) return sqlite3_bind_null(stmt_, index);
    if (const auto* i = std::get_if<std::int64_t>(&v)) return sqlite3_bind_int64(stmt_, index, *i);
    if (const auto* d = std::get_if<double>(&v)) return sqlite3_bind_double(stmt_, index, *d);
    if (const auto* s = std::get_if<std::string>(&v)) {
      return sqlite3_bind_text64(stmt_, index, s->data(), s->size(), SQLITE_TRANSIENT, SQLITE_UTF8);
    }
    const auto& b = std::get<SqlBlob>(v);
    return sqlite3_bind_blob64(stmt_, index, b.bytes.data(), b.bytes.size(), SQLITE_TRANSIENT);
  }

  sqlite3_stmt* stmt_ = nullptr;
};

std::expected<void, SqliteError> replace_tables(Connection& connection, const Snapshot& snapshot) {
  for (auto it = kBackupTables.rbegin(); it != kBackupTables.rend(); ++it) {
    if (auto r = connection.exec("DELETE FROM " + std::string(*it)); !r) return r;
  }
  for (const auto table : kBackupTables) {
    const auto& rows = snapshot.tables.at(std::string(table));
    if (rows.empty()) continue;
    TableInsert insert;
    if (auto r = insert.prepare(connection, table, rows.front()); !r) return r;
    for (const auto& row : rows) {
      if (auto r = insert.insert(connection.raw(), row); !r) return r;
    }
  }
  return {};
}

}  // namespace

std::expected<void, QivError> restore_snapshot(Connection& connection, const ValidatedSnapshot& snapshot) {
  if (auto begun = connection.exec("BEGIN DEFERRED"); !begun) return std::unexpected(to_qiv_error(begun.error()));
  auto done = replace_tables(connection, snapshot.snapshot());
  if (done) {
    if (auto committed = connection.exec("COMMIT"); !committed) done = std::unexpected(committed.error());
  }
  if (!done) {
    if (sqlite3_get_autocommit(connection.raw()) == 0) (void)connection.exec("ROLLBACK");
    return std::unexpected(to_qiv_error(done.error()));
  }
  return {};
}

// Runs `f` on the blocking pool over a connection of the restore's own,
// closed as soon as `f` is done with it.
namespace {
template <class F>
asio::awaitable<std::invoke_result_t<F&, Connection&>> on_own_connection(Qiv& qiv, bool writable, F f) {
  auto connection = co_await qiv.open_own_connection(writable);
  if (!connection) co_return std::unexpected(connection.error());
  co_return co_await async::run_blocking([&] {
    auto done = f(*connection);
    connection->close();
    return done;
  });
}
}  // namespace

std::string pre_import_reason() {
  uuid_t u;
  uuid_generate_random(u);
  char text[37];
  uuid_unparse_lower(u, text);
  return "pre-user-import-" + std::string(text, 36);
}

asio::awaitable<std::expected<void, QivError>> import_snapshot(std::shared_ptr<Qiv> qiv, const Snapshot& snapshot) {
  // The in-memory database has no file another connection could open.
  if (qiv->data_dir().empty()) {
    auto valid = co_await qiv->with_connection([&](Connection& c) { return validate_snapshot(c, snapshot); });
    if (!valid) co_return std::unexpected(valid.error());
    auto copy = co_await qiv->safety_backup(pre_import_reason());
    if (!copy) co_return std::unexpected(copy.error());
    co_return co_await qiv->restore_blocking([&](Connection& c) { return restore_snapshot(c, *valid); });
  }
  // Every long section runs on a connection of the restore's own, so the
  // windows' calls keep being served: reads from the state committed before
  // the restore's transaction until it commits, writes once it is done.
  auto valid = co_await on_own_connection(*qiv, false, [&](Connection& c) { return validate_snapshot(c, snapshot); });
  if (!valid) co_return std::unexpected(valid.error());
  auto copy = co_await qiv->safety_backup(pre_import_reason());
  if (!copy) co_return std::unexpected(copy.error());
  // Everyday writes leave their commits in the write-ahead log unsynced
  // until the next checkpoint; the restore's commit is synced before the
  // restore returns, as the page then tells the user it is done and reloads.
  auto restored = co_await on_own_connection(*qiv, true, [&](Connection& c) -> std::expected<void, QivError> {
    if (auto synced = c.exec("PRAGMA synchronous = FULL"); !synced)
      return std::unexpected(to_qiv_error(synced.error()));
    return restore_snapshot(c, *valid);
  });
  if (restored) co_await qiv->after_restore();
  co_return restored;
}

}  // namespace corvane::core::backup
