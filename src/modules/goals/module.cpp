#include "modules/goals/module.h"
#include "core/qiv/row.h"

#include <chrono>
#include <memory>
#include <string_view>
#include <utility>

#include "core/limits.h"
#include "modules/goals/goal.h"

namespace corvane::modules::goals {

namespace {

using core::ColumnType;
using core::ModuleContext;
using core::ModuleError;
using core::schema_column;
using core::SqlParams;
using core::text_or_null;

template <class T>
using Result = std::expected<T, ModuleError>;

constexpr const char* kListSql =
    "SELECT id, title, target_date, start_date, note, color, completed, created_at FROM {table} ORDER BY completed "
    "ASC, target_date ASC";
constexpr const char* kCreateSql =
    "INSERT INTO {table} (id, title, target_date, start_date, note, color, completed, created_at) VALUES (?1, ?2, "
    "?3, ?4, ?5, ?6, ?7, ?8)";
constexpr const char* kUpdateSql =
    "UPDATE {table} SET title = ?2, target_date = ?3, start_date = ?4, note = ?5, color = ?6, completed = ?7 WHERE "
    "id = ?1";
constexpr const char* kSetCompletedSql = "UPDATE {table} SET completed = ?2 WHERE id = ?1";
constexpr const char* kDeleteSql = "DELETE FROM {table} WHERE id = ?1";

std::int64_t now_unix_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

Result<std::string> required_text(const Json& params, const char* name) {
  const auto it = params.is_object() ? params.find(name) : params.end();
  if (!params.is_object() || it == params.end() || !it->is_string())
    return std::unexpected(ModuleError::invalid_params(std::string("missing '") + name + "'"));
  return it->get<std::string>();
}

std::optional<std::string> optional_text(const Json& params, const char* name) {
  if (!params.is_object()) return std::nullopt;
  const auto it = params.find(name);
  if (it == params.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// Goals hold short texts only; a longer one is refused before it is stored.
Result<void> within_limits(const Goal& g) {
  const auto fits = [](const std::optional<std::string>& v) {
    return !v || v->size() <= core::limits::kMaxShortTextBytes;
  };
  if (fits(g.id) && fits(g.title) && fits(g.target_date) && fits(g.start_date) && fits(g.note) && fits(g.color))
    return {};
  return std::unexpected(ModuleError::invalid_params("goal text is longer than " +
                                                     std::to_string(core::limits::kMaxShortTextBytes) + " bytes"));
}

Json id_object(const std::string& id) {
  Json out = Json::object();
  out["id"] = id;
  return out;
}

Json ok_object() {
  Json out = Json::object();
  out["ok"] = true;
  return out;
}

class Handler {
 public:
  explicit Handler(ModuleContext ctx) : ctx_(std::move(ctx)) {}

  asio::awaitable<Result<Json>> list() {
    auto rows = co_await ctx_.qiv.query(kGoalsTable, kListSql, SqlParams{});
    if (!rows) co_return std::unexpected(ModuleError(std::move(rows.error())));
    Json out = Json::array();
    for (const auto& row : *rows) out.push_back(Goal::from_row(row).to_json());
    co_return out;
  }

  asio::awaitable<Result<Json>> create(const Json& params) {
    Goal goal;
    goal.id = "goal-" + std::to_string(now_unix_ms());
    auto title = required_text(params, "title");
    if (!title) co_return std::unexpected(std::move(title.error()));
    auto target = required_text(params, "targetDate");
    if (!target) co_return std::unexpected(std::move(target.error()));
    goal.title = std::move(*title);
    goal.target_date = std::move(*target);
    goal.start_date = optional_text(params, "startDate");
    goal.note = optional_text(params, "note");
    goal.color = optional_text(params, "color");
    goal.created_at = now_unix_ms();
    if (auto fits = within_limits(goal); !fits) co_return std::unexpected(std::move(fits.error()));
    SqlParams row{Json(goal.id),
                  Json(goal.title),
                  Json(goal.target_date),
                  text_or_null(goal.start_date),
                  text_or_null(goal.note),
                  text_or_null(goal.color),
                  Json(0),
                  Json(goal.created_at)};
    co_return co_await write_and_announce(kCreateSql, std::move(row), goal.id, goal.to_json());
  }

  asio::awaitable<Result<Json>> update(const Json& params) {
    auto goal = Goal::from_json(params);
    if (!goal) co_return std::unexpected(ModuleError::invalid_params("goal: " + goal.error()));
    if (auto fits = within_limits(*goal); !fits) co_return std::unexpected(std::move(fits.error()));
    SqlParams row{Json(goal->id),
                  Json(goal->title),
                  Json(goal->target_date),
                  text_or_null(goal->start_date),
                  text_or_null(goal->note),
                  text_or_null(goal->color),
                  Json(goal->completed ? 1 : 0)};
    co_return co_await write_and_announce(kUpdateSql, std::move(row), goal->id, goal->to_json());
  }

  asio::awaitable<Result<Json>> set_completed(const Json& params) {
    auto id = required_text(params, "id");
    if (!id) co_return std::unexpected(std::move(id.error()));
    bool completed = false;
    if (auto it = params.find("completed"); it != params.end() && it->is_boolean()) completed = it->get<bool>();
    SqlParams row{Json(*id), Json(completed ? 1 : 0)};
    co_return co_await write_and_announce(kSetCompletedSql, std::move(row), *id, ok_object());
  }

  asio::awaitable<Result<Json>> remove(const Json& params) {
    auto id = required_text(params, "id");
    if (!id) co_return std::unexpected(std::move(id.error()));
    SqlParams row{Json(*id)};
    co_return co_await write_and_announce(kDeleteSql, std::move(row), *id, ok_object());
  }

 private:
  asio::awaitable<Result<Json>> write_and_announce(const char* sql, SqlParams row, std::string id, Json reply) {
    auto written = co_await ctx_.qiv.execute(kGoalsTable, sql, std::move(row));
    if (!written) co_return std::unexpected(ModuleError(std::move(written.error())));
    Json payload = id_object(id);
    auto sent = co_await ctx_.publish("corvane.goals.changed", std::move(payload));
    if (!sent) co_return std::unexpected(ModuleError(std::move(sent.error())));
    co_return reply;
  }

  ModuleContext ctx_;
};

}  // namespace

std::vector<core::TableSchema> goals_table_schemas() {
  core::TableSchema goals;
  goals.name = kGoalsTable;
  goals.columns = {
      schema_column("id", ColumnType::Text, true, true),
      schema_column("title", ColumnType::Text, true),
      schema_column("target_date", ColumnType::Text, true),
      schema_column("start_date", ColumnType::Text),
      schema_column("note", ColumnType::Text),
      schema_column("color", ColumnType::Text),
      schema_column("completed", ColumnType::Integer, true).with_default("0"),
      schema_column("created_at", ColumnType::Integer, true).with_default("0"),
  };
  goals.indexes = {core::Index::on("target_date")};
  return {std::move(goals)};
}

GoalsModule::GoalsModule() : schemas_(goals_table_schemas()) {}

std::vector<std::string> GoalsModule::methods() const {
  return {"list", "create", "update", "set_completed", "delete"};
}

asio::awaitable<std::expected<void, ModuleError>> GoalsModule::on_load(ModuleContext ctx) {
  ctx_ = std::move(ctx);
  co_return std::expected<void, ModuleError>{};
}

asio::awaitable<std::expected<void, ModuleError>> GoalsModule::handle_event(core::ModuleEvent) {
  co_return std::expected<void, ModuleError>{};
}

asio::awaitable<std::expected<core::ModuleReply, ModuleError>> GoalsModule::handle_request(
    core::ModuleRequest request) {
  if (!ctx_) co_return std::unexpected(ModuleError::internal("goals ctx not initialized"));
  Handler h(ctx_->clone());
  const core::MethodRoute routes[] = {
      {"list", [&h](Json&) { return h.list(); }},
      {"create", [&h](Json& p) { return h.create(p); }},
      {"update", [&h](Json& p) { return h.update(p); }},
      {"set_completed", [&h](Json& p) { return h.set_completed(p); }},
      {"delete", [&h](Json& p) { return h.remove(p); }},
  };
  co_return co_await core::answer_request(std::move(request), routes);
}

core::ModuleFactory goals_factory() {
  return [] { return std::make_unique<GoalsModule>(); };
}

}  // namespace corvane::modules::goals
