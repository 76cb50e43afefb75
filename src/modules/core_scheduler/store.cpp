/*
 * Stores registrations as table rows and rebuilds them, so that timers can be started again after
 * a reload. A schedule is split into kind and kind_data by Schedule::to_columns and put together
 * again by Schedule::from_row, while the payload travels as JSON text. Database errors are
 * converted to ModuleError and returned to the caller.
 */
#include "modules/core_scheduler/store.h"

#include <chrono>
#include <utility>

#include "core/qiv/row.h"

namespace corvane::modules::core_scheduler {

namespace {

using core::Column;
using core::ColumnType;
using core::SqlParams;

// Saving an id that exists replaces its whole row, so created_at is renewed and an earlier payload
// does not survive.
constexpr const char* kSaveSql =
    "INSERT OR REPLACE INTO {table} (id, target_event, kind, kind_data, payload, created_at) "
    "VALUES (?1, ?2, ?3, ?4, ?5, ?6)";
constexpr const char* kDeleteSql = "DELETE FROM {table} WHERE id = ?1";
constexpr const char* kLoadSql = "SELECT id, target_event, kind, kind_data, payload FROM {table}";

Column column(std::string name, bool not_null, bool primary_key = false) {
  Column c;
  c.name = std::move(name);
  c.type = ColumnType::Text;
  c.not_null = not_null;
  c.primary_key = primary_key;
  return c;
}

// Null, a non-string or text that does not parse all mean "no payload". Unlike a bad schedule, a
// bad payload does not stop the load.
std::optional<Json> payload_of(const Json& row) {
  auto it = row.find("payload");
  if (it == row.end() || !it->is_string()) return std::nullopt;
  try {
    return Json::parse(it->get_ref<const std::string&>());
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::vector<core::TableSchema> scheduler_table_schemas() {
  core::TableSchema t;
  // The primary key on id is what makes INSERT OR REPLACE in kSaveSql replace by id.
  t.name = kRegistrationsTable;
  t.columns = {column("id", true, true),  column("target_event", true), column("kind", true),
               column("kind_data", true), column("payload", false),     column("created_at", true)};
  t.indexes = {core::Index::on("target_event")};
  return {t};
}

// This is the wall clock, which can be set back or forward; use it for timestamps and for finding
// the minute, not for measuring periods.
std::int64_t now_unix_ms() {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

namespace store {

asio::awaitable<Result<std::uint64_t>> save_registration(const core::ModuleQiv& qiv, const Registration& reg) {
  // Done before the statement runs, so a schedule that cannot be converted leaves the table
  // untouched.
  auto columns = reg.at.to_columns();
  if (!columns) co_return std::unexpected(std::move(columns.error()));
  SqlParams params;
  params.emplace_back(reg.id);
  params.emplace_back(reg.target_event);
  params.emplace_back(columns->first);
  params.emplace_back(columns->second);
  // The payload is serialized to text, so the string hi is stored with its JSON quotes as "hi" and
  // payload_of can parse it back.
  params.push_back(reg.payload ? Json(reg.payload->dump()) : Json(nullptr));
  params.emplace_back(now_unix_ms());
  auto n = co_await qiv.execute(kRegistrationsTable, kSaveSql, std::move(params));
  if (!n) co_return std::unexpected(core::ModuleError(std::move(n.error())));
  co_return *n;
}

asio::awaitable<Result<std::uint64_t>> delete_registration(const core::ModuleQiv& qiv, std::string id) {
  SqlParams params;
  params.emplace_back(std::move(id));
  auto n = co_await qiv.execute(kRegistrationsTable, kDeleteSql, std::move(params));
  if (!n) co_return std::unexpected(core::ModuleError(std::move(n.error())));
  // The number of rows deleted: 0 for an unknown id, which do_unregister combines with its own
  // timer lookup.
  co_return *n;
}

asio::awaitable<Result<std::vector<Registration>>> load_registrations(const core::ModuleQiv& qiv) {
  auto rows = co_await qiv.query(kRegistrationsTable, kLoadSql);
  if (!rows) co_return std::unexpected(core::ModuleError(std::move(rows.error())));
  std::vector<Registration> out;
  out.reserve(rows->size());
  for (const Json& row : *rows) {
    auto at = Schedule::from_row(core::text_or_empty(row, "kind"), core::text_or_empty(row, "kind_data"));
    // Rows already rebuilt are discarded with `out`, so on_load starts either every stored timer
    // or none.
    if (!at) co_return std::unexpected(std::move(at.error()));
    out.push_back(Registration{core::text_or_empty(row, "id"), core::text_or_empty(row, "target_event"), std::move(*at),
                               payload_of(row)});
  }
  co_return out;
}

}  // namespace store

}  // namespace corvane::modules::core_scheduler
