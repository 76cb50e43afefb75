#include "core/qiv/module_qiv.h"

namespace corvane::core {

std::string render_sql(std::string_view sql, std::string_view physical_table) {
  static constexpr std::string_view kPlaceholder = "{table}";
  std::string out;
  out.reserve(sql.size() + physical_table.size());
  std::size_t pos = 0;
  for (;;) {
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

std::expected<std::uint64_t, QivError> ModuleTransaction::execute(std::string_view table, std::string_view sql,
                                                                  const SqlParams& params) {
  auto physical = resolve(table);
  if (!physical) return std::unexpected(physical.error());
  auto r = connection_.execute(render_sql(sql, *physical), params);
  if (!r) return std::unexpected(to_qiv_error(r.error()));
  return *r;
}

std::expected<std::vector<nlohmann::json>, QivError> ModuleTransaction::query(std::string_view table,
                                                                              std::string_view sql,
                                                                              const SqlParams& params) {
  auto physical = resolve(table);
  if (!physical) return std::unexpected(physical.error());
  auto r = connection_.query(render_sql(sql, *physical), params);
  if (!r) return std::unexpected(to_qiv_error(r.error()));
  return std::move(*r);
}

std::expected<std::optional<nlohmann::json>, QivError> ModuleTransaction::query_scalar(
    std::string_view table, std::string_view sql, const SqlParams& params) {
  auto rows = query(table, sql, params);
  if (!rows) return std::unexpected(rows.error());
  return first_value(*rows);
}

// ---------------------------------------------------------------- module access

asio::awaitable<std::expected<std::string, QivError>> ModuleQiv::resolve_table(std::string table) const {
  if (co_await qiv->has_table(module, table)) co_return physical_table_name(module, table);
  co_return std::unexpected(QivError::access_denied(module, std::move(table)));
}

asio::awaitable<std::expected<std::uint64_t, QivError>> ModuleQiv::execute(std::string table, std::string sql,
                                                                           SqlParams params) const {
  auto physical = co_await resolve_table(std::move(table));
  if (!physical) co_return std::unexpected(physical.error());
  const std::string rendered = render_sql(sql, *physical);
  auto r = co_await qiv->with_connection([&](Connection& c) { return c.execute(rendered, params); });
  if (!r) co_return std::unexpected(to_qiv_error(r.error()));
  co_return *r;
}

asio::awaitable<std::expected<std::vector<nlohmann::json>, QivError>> ModuleQiv::query(std::string table,
                                                                                       std::string sql,
                                                                                       SqlParams params) const {
  auto physical = co_await resolve_table(std::move(table));
  if (!physical) co_return std::unexpected(physical.error());
  const std::string rendered = render_sql(sql, *physical);
  auto r = co_await qiv->with_connection([&](Connection& c) { return c.query(rendered, params); });
  if (!r) co_return std::unexpected(to_qiv_error(r.error()));
  co_return std::move(*r);
}

asio::awaitable<std::expected<std::optional<nlohmann::json>, QivError>> ModuleQiv::query_scalar(
    std::string table, std::string sql, SqlParams params) const {
  auto rows = co_await query(std::move(table), std::move(sql), std::move(params));
  if (!rows) co_return std::unexpected(rows.error());
  co_return first_value(*rows);
}

}  // namespace corvane::core
