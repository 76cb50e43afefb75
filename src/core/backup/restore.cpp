#include "core/backup/restore.h"

#include <sqlite3.h>
#include <uuid/uuid.h>

#include "core/backup/validate.h"

namespace corvane::core::backup {

using nlohmann::json;

namespace {

std::expected<void, SqliteError> insert_row(Connection& connection, std::string_view table, const json& row) {
  // Validation has required the member names to be exactly the live column
  // names, so nothing but those reaches the statement text.
  std::string sql = "INSERT INTO " + std::string(table) + " (";
  std::string marks;
  SqlParams values;
  values.reserve(row.size());
  bool first = true;
  for (const auto& [column, value] : row.items()) {
    if (!first) {
      sql += ",";
      marks += ",";
    }
    first = false;
    sql += column;
    marks += "?";
    values.push_back(value);
  }
  sql += ") VALUES (" + marks + ")";
  // Every row of a table has the same columns, so the rows of one table share
  // one statement text, prepared once and kept until the restore ends.
  auto done = connection.execute(sql, values);
  if (!done) return std::unexpected(done.error());
  return {};
}

std::expected<void, SqliteError> replace_tables(Connection& connection, const Snapshot& snapshot) {
  for (auto it = kBackupTables.rbegin(); it != kBackupTables.rend(); ++it) {
    if (auto r = connection.exec("DELETE FROM " + std::string(*it)); !r) return r;
  }
  for (const auto table : kBackupTables) {
    for (const auto& row : snapshot.tables.at(std::string(table))) {
      if (auto r = insert_row(connection, table, row); !r) return r;
    }
  }
  return {};
}

}  // namespace

std::expected<void, QivError> restore_snapshot(Connection& connection, const Snapshot& snapshot) {
  if (auto valid = validate_snapshot(connection, snapshot); !valid) return valid;
  if (auto begun = connection.exec("BEGIN DEFERRED"); !begun) return std::unexpected(to_qiv_error(begun.error()));
  auto done = replace_tables(connection, snapshot);
  if (done) {
    if (auto committed = connection.exec("COMMIT"); !committed) done = std::unexpected(committed.error());
  }
  if (!done) {
    if (sqlite3_get_autocommit(connection.raw()) == 0) (void)connection.exec("ROLLBACK");
    return std::unexpected(to_qiv_error(done.error()));
  }
  return {};
}

std::string pre_import_reason() {
  uuid_t u;
  uuid_generate_random(u);
  char text[37];
  uuid_unparse_lower(u, text);
  return "pre-user-import-" + std::string(text, 36);
}

asio::awaitable<std::expected<void, QivError>> import_snapshot(std::shared_ptr<Qiv> qiv, const Snapshot& snapshot) {
  auto valid = co_await qiv->with_connection([&](Connection& c) { return validate_snapshot(c, snapshot); });
  if (!valid) co_return valid;
  auto copy = co_await qiv->safety_backup(pre_import_reason());
  if (!copy) co_return std::unexpected(copy.error());
  co_return co_await qiv->restore_blocking([&](Connection& c) { return restore_snapshot(c, snapshot); });
}

}  // namespace corvane::core::backup
