#pragma once
// A module's access to the database: only the tables it declared, named
// "{table}" in its SQL texts, parameters bound by position ("?1", "?2", ...)
// and rows read back as JSON objects with their keys in ascending order.
#include <asio.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error.h"
#include "core/qiv/connection.h"
#include "core/qiv/qiv.h"
#include "core/qiv/schema.h"
#include "core/qiv/sql_value.h"

namespace corvane::core {

// Every "{table}" of the statement, left to right, replaced by the name.
std::string render_sql(std::string_view sql, std::string_view physical_table);

// Statements of one module inside one transaction (see ModuleQiv::transaction).
// They run synchronously: the caller is already inside the blocking section.
class ModuleTransaction {
 public:
  ModuleTransaction(const std::string& module, const std::set<std::string>& tables, Connection& connection)
      : module_(module), tables_(tables), connection_(connection) {}

  std::expected<std::uint64_t, QivError> execute(std::string_view table, std::string_view sql,
                                                 const SqlParams& params = {});
  std::expected<std::vector<nlohmann::json>, QivError> query(std::string_view table, std::string_view sql,
                                                             const SqlParams& params = {});
  std::expected<std::optional<nlohmann::json>, QivError> query_scalar(std::string_view table, std::string_view sql,
                                                                      const SqlParams& params = {});

  // Set when a failed statement made SQLite roll the whole transaction back
  // (a full disk, an I/O error, a conflict clause of ROLLBACK): every later
  // statement is refused with that error, so none of them commits on its own.
  const std::optional<QivError>& rolled_back() const noexcept { return rolled_back_; }

 private:
  std::expected<std::string, QivError> resolve(std::string_view table) const;
  QivError failed(SqliteError error);
  std::optional<QivError> rolled_back_;

  const std::string& module_;
  const std::set<std::string>& tables_;
  Connection& connection_;
};

struct ModuleQiv {
  std::string module;        // the module's id
  std::shared_ptr<Qiv> qiv;  // shared by every module

  ModuleQiv() = default;
  ModuleQiv(std::string module_id, std::shared_ptr<Qiv> handle)
      : module(std::move(module_id)), qiv(std::move(handle)) {}

  // The physical name of one of the module's own tables, or AccessDenied
  // carrying the table name exactly as given.
  asio::awaitable<std::expected<std::string, QivError>> resolve_table(std::string table) const;

  // One statement that changes data; gives the changed-row count. A write
  // (here and in a transaction) counts as asked for when the call is made,
  // before its awaitable is awaited: every query asked for after that finds
  // it done.
  asio::awaitable<std::expected<std::uint64_t, QivError>> execute(std::string table, std::string sql,
                                                                  SqlParams params = {}) const;
  // One statement that returns rows; every row as a JSON object. It runs on
  // a reading connection (Qiv::with_reader), so a short read is held up
  // neither by a long call on the program's connection nor by another long
  // query; it waits first for the writes asked for before it, and sees every
  // write that has answered.
  asio::awaitable<std::expected<std::vector<nlohmann::json>, QivError>> query(std::string table, std::string sql,
                                                                              SqlParams params = {}) const;
  // One statement that returns rows, each handed to `read` as it is stepped
  // (on the connection's thread, under the connection lock: `read` only
  // copies out what it needs). No row object is made. It runs on the
  // program's connection, whose pages stay cached across its own writes (the
  // whole-table lists read here would find a reading connection's cache
  // emptied by every write), in the connection lock's order with the writes.
  asio::awaitable<std::expected<void, QivError>> each_row(std::string table, std::string sql, SqlParams params,
                                                          RowReader read) const;
  // The first entry (in key order) of the first row; nullopt when no row
  // (a query, so on a reading connection).
  asio::awaitable<std::expected<std::optional<nlohmann::json>, QivError>> query_scalar(std::string table,
                                                                                       std::string sql,
                                                                                       SqlParams params = {}) const;

  // Runs `f(ModuleTransaction&)` between "BEGIN IMMEDIATE" and "COMMIT" under
  // one hold of the connection lock, so several statements (a delete with its
  // undo record, a reorder, an import) apply together or not at all. `f`
  // returns std::expected<T, E>; an error (or an exception) rolls everything
  // back. E must be constructible from QivError (QivError, ModuleError).
  template <class F>
  asio::awaitable<std::invoke_result_t<F&, ModuleTransaction&>> transaction(F f) const {
    return run_transaction(*this, qiv->begin_write(), std::move(f));
  }

 private:
  // A free-standing coroutine over a copy of the handle (see module_qiv.cpp);
  // the ticket goes back with its frame, whichever way the transaction ended.
  template <class F>
  static asio::awaitable<std::invoke_result_t<F&, ModuleTransaction&>> run_transaction(ModuleQiv self,
                                                                                       WriteOrder::Ticket ticket, F f) {
    using R = std::invoke_result_t<F&, ModuleTransaction&>;
    using E = typename R::error_type;
    static_assert(std::is_constructible_v<E, QivError>, "the transaction's error must hold a QivError");
    auto tables = co_await self.qiv->tables_of(self.module);
    const std::set<std::string> owned = tables ? std::move(*tables) : std::set<std::string>{};
    const std::string& id = self.module;
    R done = co_await self.qiv->with_connection([&](Connection& connection) -> R {
      if (auto begun = connection.exec("BEGIN IMMEDIATE"); !begun) {
        return std::unexpected(E(to_qiv_error(begun.error())));
      }
      ModuleTransaction tx(id, owned, connection);
      R result = [&]() -> R {
        try {
          return f(tx);
        } catch (...) {
          (void)connection.exec("ROLLBACK");
          throw;
        }
      }();
      if (tx.rolled_back()) return std::unexpected(E(*tx.rolled_back()));
      if (!result) {
        (void)connection.exec("ROLLBACK");
        return result;
      }
      if (auto committed = connection.exec("COMMIT"); !committed) {
        (void)connection.exec("ROLLBACK");
        return std::unexpected(E(to_qiv_error(committed.error())));
      }
      return result;
    });
    ticket.release();
    co_return std::move(done);
  }
};

}  // namespace corvane::core
