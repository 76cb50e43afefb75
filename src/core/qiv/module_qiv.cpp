/*
 * Runs a module's SQL against its own tables by checking the table name, putting the physical name
 * into the text and passing it to a connection. ModuleQiv's methods are plain functions that take
 * a write ticket or read mark where one is needed, then hand over to a coroutine that does the
 * work. ModuleTransaction works synchronously on a connection already in a transaction and
 * remembers when SQLite has ended it, refusing what follows. SQLite's errors come back as QivError
 * values.
 */
#include "core/qiv/module_qiv.h"

#include <sqlite3.h>

namespace corvane::core {

std::string render_sql(std::string_view sql, std::string_view physical_table) {
  static constexpr std::string_view kPlaceholder = "{table}";
  std::string out;
  out.reserve(sql.size() + physical_table.size());
  std::size_t pos = 0;
  for (;;) {
    // The search goes on in the source text after the placeholder, so an inserted name is never
    // scanned again. With "a {table} b" and "t1" the hit is at 2, pos becomes 9 and the result is
    // "a t1 b".
    const auto hit = sql.find(kPlaceholder, pos);
    if (hit == std::string_view::npos) break;
    out.append(sql.substr(pos, hit - pos));
    out.append(physical_table);
    pos = hit + kPlaceholder.size();
  }
  out.append(sql.substr(pos));
  return out;
}

namespace {

// A JSON object keeps its keys sorted, so a row with columns b and a gives a, whatever the SELECT
// order. The value is moved out, which leaves the rows unfit for further use.
std::optional<nlohmann::json> first_value(std::vector<nlohmann::json>& rows) {
  if (rows.empty() || !rows.front().is_object() || rows.front().empty()) return std::nullopt;
  return std::move(rows.front().begin().value());
}

}  // namespace

// ---------------------------------------------------------------- transaction

std::expected<std::string, QivError> ModuleTransaction::resolve(std::string_view table) const {
  const auto it = tables_.find(std::string(table));
  if (it == tables_.end()) return std::unexpected(QivError::access_denied(module_, std::string(table)));
  return physical_table_name(module_, table);
}

QivError ModuleTransaction::failed(SqliteError error) {
  QivError e = to_qiv_error(error);
  // A nonzero autocommit state means no transaction is open any more, so the earlier statements
  // are undone as well. After an error that leaves it open the field stays empty and further
  // statements are accepted.
  if (sqlite3_get_autocommit(connection_.raw()) != 0) rolled_back_ = e;
  return e;
}

std::expected<std::uint64_t, QivError> ModuleTransaction::execute(std::string_view table, std::string_view sql,
                                                                  const SqlParams& params) {
  // Tested before the table name, so after a rollback even an undeclared table gets the stored
  // error. A refused name never reaches SQLite and leaves the transaction open.
  if (rolled_back_) return std::unexpected(*rolled_back_);
  auto physical = resolve(table);
  if (!physical) return std::unexpected(physical.error());
  auto r = connection_.execute(render_sql(sql, *physical), params);
  if (!r) return std::unexpected(failed(std::move(r.error())));
  return *r;
}

std::expected<std::vector<nlohmann::json>, QivError> ModuleTransaction::query(std::string_view table,
                                                                              std::string_view sql,
                                                                              const SqlParams& params) {
  if (rolled_back_) return std::unexpected(*rolled_back_);
  auto physical = resolve(table);
  if (!physical) return std::unexpected(physical.error());
  auto r = connection_.query(render_sql(sql, *physical), params);
  if (!r) return std::unexpected(failed(std::move(r.error())));
  return std::move(*r);
}

std::expected<std::optional<nlohmann::json>, QivError> ModuleTransaction::query_scalar(std::string_view table,
                                                                                       std::string_view sql,
                                                                                       const SqlParams& params) {
  auto rows = query(table, sql, params);
  if (!rows) return std::unexpected(rows.error());
  return first_value(*rows);
}

// ---------------------------------------------------------------- module access
//
// The member functions hand a copy of the handle (an id and a shared pointer)
// to free coroutines: the frame then owns everything it uses, whatever the
// caller does with its own ModuleQiv, and g++ 12 is spared member coroutines
// with defaulted parameters, which it miscompiles.

namespace {

std::expected<std::string, QivError> physical_or_denied(const ModuleQiv& self, std::string table, bool owned) {
  if (owned) return physical_table_name(self.module, table);
  return std::unexpected(QivError::access_denied(self.module, std::move(table)));
}

// The registry is read on every call, without a wait (or a coroutine of its
// own) unless tables are being added at that moment.
asio::awaitable<std::expected<std::string, QivError>> resolve_in(const ModuleQiv& self, std::string table) {
  std::optional<bool> owned = self.qiv->try_has_table(self.module, table);
  // An empty answer from try_has_table means wait and ask again, not denied. self is only a
  // reference here, so the caller's object must outlive the await.
  if (!owned) owned = co_await self.qiv->has_table(self.module, table);
  co_return physical_or_denied(self, std::move(table), *owned);
}

// The write's ticket, taken by the caller, is given back once the statement
// has run (or, should the call end another way, with the frame).
asio::awaitable<std::expected<std::uint64_t, QivError>> execute_in(ModuleQiv self, WriteOrder::Ticket ticket,
                                                                   std::string table, std::string sql,
                                                                   SqlParams params) {
  auto physical = co_await resolve_in(self, std::move(table));
  if (!physical) co_return std::unexpected(physical.error());
  const std::string rendered = render_sql(sql, *physical);
  // The lambda refers to rendered and params in this frame, which stays alive because the call is
  // awaited here.
  auto r = co_await self.qiv->with_connection([&](Connection& c) { return c.execute(rendered, params); });
  // Given back after a failed statement too: later queries wait for the write to be over, not for
  // it to succeed.
  ticket.release();
  if (!r) co_return std::unexpected(to_qiv_error(r.error()));
  co_return *r;
}

// `mark`: the writes the query must find done, taken when it was asked for.
asio::awaitable<std::expected<std::vector<nlohmann::json>, QivError>> query_in(ModuleQiv self, std::uint64_t mark,
                                                                               std::string table, std::string sql,
                                                                               SqlParams params) {
  auto physical = co_await resolve_in(self, std::move(table));
  if (!physical) co_return std::unexpected(physical.error());
  const std::string rendered = render_sql(sql, *physical);
  auto r = co_await self.qiv->with_reader(mark, [&](Connection& c) { return c.query(rendered, params); });
  if (!r) co_return std::unexpected(to_qiv_error(r.error()));
  co_return std::move(*r);
}

asio::awaitable<std::expected<void, QivError>> each_row_in(ModuleQiv self, std::string table, std::string sql,
                                                           SqlParams params, RowReader read) {
  auto physical = co_await resolve_in(self, std::move(table));
  if (!physical) co_return std::unexpected(physical.error());
  const std::string rendered = render_sql(sql, *physical);
  // Rows already handed to read are not taken back when a later step fails, so the caller must be
  // ready to drop a partial result.
  auto r = co_await self.qiv->with_connection([&](Connection& c) { return c.each_row(rendered, params, read); });
  if (!r) co_return std::unexpected(to_qiv_error(r.error()));
  co_return std::expected<void, QivError>{};
}

asio::awaitable<std::expected<std::optional<nlohmann::json>, QivError>> query_scalar_in(
    ModuleQiv self, std::uint64_t mark, std::string table, std::string sql, SqlParams params) {
  // The full result is read before its first value is taken, so a LIMIT 1 in the statement saves
  // work on a large table.
  auto rows = co_await query_in(std::move(self), mark, std::move(table), std::move(sql), std::move(params));
  if (!rows) co_return std::unexpected(rows.error());
  co_return first_value(*rows);
}

}  // namespace

namespace {
// Takes the handle by value because resolve_in only refers to it, and the ModuleQiv that was
// called may be gone by the time the awaitable runs.
asio::awaitable<std::expected<std::string, QivError>> resolve_copy(ModuleQiv self, std::string table) {
  co_return co_await resolve_in(self, std::move(table));
}
}  // namespace

asio::awaitable<std::expected<std::string, QivError>> ModuleQiv::resolve_table(std::string table) const {
  return resolve_copy(*this, std::move(table));
}

asio::awaitable<std::expected<std::uint64_t, QivError>> ModuleQiv::execute(std::string table, std::string sql,
                                                                           SqlParams params) const {
  // An asio awaitable does not start until it is awaited, so begin_write is called here and not
  // inside the coroutine. An awaitable left unawaited keeps its ticket, and so holds back later
  // queries, until it is destroyed.
  return execute_in(*this, qiv->begin_write(), std::move(table), std::move(sql), std::move(params));
}

asio::awaitable<std::expected<std::vector<nlohmann::json>, QivError>> ModuleQiv::query(std::string table,
                                                                                       std::string sql,
                                                                                       SqlParams params) const {
  // Writes asked for between this call and the await are not in the mark: a query made before a
  // write but awaited after it does not wait for that write.
  return query_in(*this, qiv->read_mark(), std::move(table), std::move(sql), std::move(params));
}

asio::awaitable<std::expected<void, QivError>> ModuleQiv::each_row(std::string table, std::string sql, SqlParams params,
                                                                   RowReader read) const {
  return each_row_in(*this, std::move(table), std::move(sql), std::move(params), std::move(read));
}

asio::awaitable<std::expected<std::optional<nlohmann::json>, QivError>> ModuleQiv::query_scalar(
    std::string table, std::string sql, SqlParams params) const {
  // The mark is taken here and passed through query_scalar_in to query_in, which starts too late
  // to take it itself.
  return query_scalar_in(*this, qiv->read_mark(), std::move(table), std::move(sql), std::move(params));
}

}  // namespace corvane::core
