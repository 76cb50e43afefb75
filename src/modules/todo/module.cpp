#include "modules/todo/module.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/log.h"

#include "modules/todo/migration.h"
#include "modules/todo/patch.h"

namespace corvane::modules::todo {

namespace {

using core::ModuleContext;
using core::ModuleError;
using core::ModuleTransaction;

constexpr const char* kLogTarget = "corvane_lib::modules::todo::module";

constexpr const char* kNextSortIndexSql = "SELECT COALESCE(MAX(sort_index), -1) + 1 FROM {table} WHERE date = ?1";
constexpr const char* kRemoveTaskSql = "DELETE FROM {table} WHERE id = ?1";
constexpr const char* kPushUndoSql =
    "INSERT OR REPLACE INTO {table} (id, task_json, deleted_at_ms) VALUES (?1, ?2, ?3)";
constexpr const char* kTrimUndoSql =
    "DELETE FROM {table} WHERE id IN ( SELECT id FROM {table} ORDER BY deleted_at_ms DESC LIMIT -1 OFFSET ?1 )";
// Entries set aside (below) carry a negative instant and are no longer offered.
constexpr const char* kNewestUndoSql =
    "SELECT id, task_json FROM {table} WHERE deleted_at_ms >= 0 ORDER BY deleted_at_ms DESC LIMIT 1";
constexpr const char* kRemoveUndoSql = "DELETE FROM {table} WHERE id = ?1";
// An entry that no longer reads as a task is kept (it is still in the
// database and its backups) but moved below every real entry, so the next
// undo reaches the deletion before it; the usual trim removes it in time.
constexpr const char* kSetAsideUndoSql = "UPDATE {table} SET deleted_at_ms = -1 - deleted_at_ms WHERE id = ?1";

Result<std::optional<Json>> scalar(std::expected<std::optional<Json>, core::QivError> v) {
  if (!v) return std::unexpected(ModuleError(std::move(v.error())));
  return std::move(*v);
}

Result<std::uint64_t> changed(std::expected<std::uint64_t, core::QivError> n) {
  if (!n) return std::unexpected(ModuleError(std::move(n.error())));
  return *n;
}

ModuleError task_not_found(const std::string& id) { return ModuleError::invalid_params("task " + id + " not found"); }

Result<Json> missing_patch(const Json& params) {
  if (params.is_object()) {
    if (auto it = params.find("patch"); it != params.end()) return *it;
  }
  return std::unexpected(ModuleError::invalid_params("missing patch"));
}

Result<Json> missing_json(const Json& params) {
  if (params.is_object()) {
    if (auto it = params.find("json"); it != params.end()) return *it;
  }
  return std::unexpected(ModuleError::invalid_params("missing 'json'"));
}

std::int64_t next_sort_index_from(const std::optional<Json>& v) {
  if (!v || !v->is_number_integer()) return 0;
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    return u <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? static_cast<std::int64_t>(u) : 0;
  }
  return v->get<std::int64_t>();
}

// Renumbers the given ids 0, 1, 2, ... in list order.
Result<void> renumber(ModuleTransaction& tx, const std::vector<std::string>& ids, ListEdit& edit) {
  for (std::size_t i = 0; i < ids.size(); ++i) {
    auto done = store::set_sort_index(tx, ids[i], static_cast<std::int64_t>(i));
    if (!done) return std::unexpected(std::move(done.error()));
    edit.wrote(*done);
  }
  return {};
}

// Runs `write(tx, edit)` as one transaction told to the kept list: the edit
// begun before the first statement, read on failure before the rollback,
// and settled once the transaction has ended.
template <class F>
asio::awaitable<std::invoke_result_t<F&, ModuleTransaction&, ListEdit&>> edit_tasks(const core::ModuleQiv& qiv,
                                                                                    TaskCache& cache, F write) {
  ListEdit edit;
  auto outcome = co_await qiv.transaction([&](ModuleTransaction& tx) {
    edit.begin(tx);
    auto done = write(tx, edit);
    if (!done) edit.failed(tx);
    return done;
  });
  cache.settle(std::move(edit), outcome.has_value());
  co_return outcome;
}

// Reply and event objects are built outside the coroutines: g++ 12 cannot
// keep a braced initializer list alive across a suspension point.
Json id_object(const std::string& id) {
  Json out = Json::object();
  out["id"] = id;
  return out;
}

Json restored_object(const std::string& id) {
  Json out = id_object(id);
  out["restored"] = true;
  return out;
}

Json toggled_object(const Task& task) {
  Json out = id_object(task.id);
  out["completed"] = task.completed;
  out["completedDates"] = task.completed_dates ? Json(*task.completed_dates) : Json(nullptr);
  return out;
}

Json flag_object(const char* key) {
  Json out = Json::object();
  out[key] = true;
  return out;
}

class Handler {
 public:
  Handler(ModuleContext ctx, TaskCache& cache) : ctx_(std::move(ctx)), cache_(cache) {}

  // Written as text: ten thousand tasks built as a JSON value and then
  // written out cost several times the writing alone.
  asio::awaitable<Result<std::string>> list() {
    auto tasks = co_await cache_.tasks(ctx_.qiv);
    if (!tasks) co_return std::unexpected(std::move(tasks.error()));
    std::string text = (*tasks)->all_text(cache_.list_text_bytes);
    cache_.list_text_bytes = text.size();
    co_return text;
  }

  asio::awaitable<Result<Json>> list_for_date(const Json& params) {
    auto date = param_str(params, "date");
    if (!date) co_return std::unexpected(std::move(date.error()));
    // The calendar asks day by day: the kept list and its index by date make
    // each day cost only the tasks that can fall on it.
    auto tasks = co_await cache_.tasks(ctx_.qiv);
    if (!tasks) co_return std::unexpected(std::move(tasks.error()));
    co_return (*tasks)->for_date(*date);
  }

  asio::awaitable<Result<Json>> get(const Json& params) {
    auto id = param_str(params, "id");
    if (!id) co_return std::unexpected(std::move(id.error()));
    auto task = co_await store::get_task(ctx_.qiv, *id);
    if (!task) co_return std::unexpected(std::move(task.error()));
    co_return *task ? (*task)->to_json() : Json(nullptr);
  }

  asio::awaitable<Result<Json>> create(const Json& params) {
    auto task = Task::from_json(params);
    if (!task) co_return std::unexpected(ModuleError::invalid_params("create: " + task.error()));
    if (auto field = oversized_field(*task))
      co_return std::unexpected(ModuleError::invalid_params("create: " + *field));
    if (task->id.empty()) co_return std::unexpected(ModuleError::invalid_params("create: 'id' is empty"));
    // The next free position and the insert go together, so two creates
    // for one date can never take the same position.
    auto stored = co_await edit_tasks(ctx_.qiv, cache_, [&](ModuleTransaction& tx, ListEdit& edit) -> Result<void> {
      auto next = scalar(tx.query_scalar(kTasksTable, kNextSortIndexSql, {Json(task->date)}));
      if (!next) return std::unexpected(std::move(next.error()));
      auto done = store::insert_task(tx, *task, next_sort_index_from(*next), false);
      if (!done) return std::unexpected(std::move(done.error()));
      edit.wrote(*done);
      edit.end(tx, {task->id});
      return {};
    });
    if (!stored) co_return std::unexpected(std::move(stored.error()));
    co_await ctx_.publish("corvane.todo.created", id_object(task->id));
    co_return id_object(task->id);
  }

  asio::awaitable<Result<Json>> update(const Json& params) {
    auto id = param_str(params, "id");
    if (!id) co_return std::unexpected(std::move(id.error()));
    auto patch = missing_patch(params);
    if (!patch) co_return std::unexpected(std::move(patch.error()));
    auto changed_task =
        co_await edit_tasks(ctx_.qiv, cache_, [&](ModuleTransaction& tx, ListEdit& edit) -> Result<Task> {
          auto stored = store::get_task(tx, *id);
          if (!stored) return std::unexpected(std::move(stored.error()));
          if (!*stored) return std::unexpected(task_not_found(*id));
          auto patched = apply_patch(std::move(**stored), *patch);
          if (!patched) return std::unexpected(std::move(patched.error()));
          if (auto field = oversized_field(*patched, &*patch))
            return std::unexpected(ModuleError::invalid_params("update: " + *field));
          auto done = store::update_task(tx, *patched);
          if (!done) return std::unexpected(std::move(done.error()));
          edit.wrote(*done);
          edit.end(tx, {*id});
          return std::move(*patched);
        });
    if (!changed_task) co_return std::unexpected(std::move(changed_task.error()));
    co_await ctx_.publish("corvane.todo.updated", id_object(*id));
    co_return changed_task->to_json();
  }

  asio::awaitable<Result<Json>> remove(const Json& params) {
    auto id = param_str(params, "id");
    if (!id) co_return std::unexpected(std::move(id.error()));
    // The undo entry, the trim and the removal of the row apply together:
    // a failure part way leaves the task where it was.
    auto removed = co_await edit_tasks(ctx_.qiv, cache_, [&](ModuleTransaction& tx, ListEdit& edit) -> Result<void> {
      auto stored = store::get_task(tx, *id);
      if (!stored) return std::unexpected(std::move(stored.error()));
      if (!*stored) return std::unexpected(task_not_found(*id));
      auto text = (*stored)->try_to_json_string();
      if (!text) return std::unexpected(ModuleError::internal("task serialize: " + text.error()));
      auto push = changed(
          tx.execute(kDeletedTasksTable, kPushUndoSql, {Json((*stored)->id), Json(*text), Json(now_unix_ms())}));
      if (!push) return std::unexpected(std::move(push.error()));
      edit.wrote(*push);
      auto trim = changed(tx.execute(kDeletedTasksTable, kTrimUndoSql, {Json(kUndoDepth)}));
      if (!trim) return std::unexpected(std::move(trim.error()));
      edit.wrote(*trim);
      auto row = changed(tx.execute(kTasksTable, kRemoveTaskSql, {Json(*id)}));
      if (!row) return std::unexpected(std::move(row.error()));
      edit.wrote(*row);
      edit.end(tx, {*id});
      return {};
    });
    if (!removed) co_return std::unexpected(std::move(removed.error()));
    co_await ctx_.publish("corvane.todo.deleted", id_object(*id));
    co_return flag_object("deleted");
  }

  asio::awaitable<Result<Json>> toggle(const Json& params) {
    auto id = param_str(params, "id");
    if (!id) co_return std::unexpected(std::move(id.error()));
    std::optional<std::string> date;
    if (params.is_object()) {
      if (auto it = params.find("date"); it != params.end() && it->is_string()) date = it->get<std::string>();
    }
    auto toggled = co_await edit_tasks(ctx_.qiv, cache_, [&](ModuleTransaction& tx, ListEdit& edit) -> Result<Task> {
      auto stored = store::get_task(tx, *id);
      if (!stored) return std::unexpected(std::move(stored.error()));
      if (!*stored) return std::unexpected(task_not_found(*id));
      Task task = std::move(**stored);
      if (task.recurrence && date) {
        std::vector<std::string> dates = task.completed_dates.value_or(std::vector<std::string>{});
        if (auto it = std::find(dates.begin(), dates.end(), *date); it != dates.end())
          dates.erase(it);
        else
          dates.push_back(*date);
        task.completed_dates = std::move(dates);
      } else {
        task.completed = !task.completed;
      }
      auto done = store::update_task(tx, task);
      if (!done) return std::unexpected(std::move(done.error()));
      edit.wrote(*done);
      edit.end(tx, {task.id});
      return task;
    });
    if (!toggled) co_return std::unexpected(std::move(toggled.error()));
    co_await ctx_.publish("corvane.todo.toggled", toggled_object(*toggled));
    co_return toggled->to_json();
  }

  asio::awaitable<Result<Json>> undo_delete() {
    struct Unreadable {
      std::string id;
      std::string error;
    };
    using Outcome = std::variant<std::monostate, Task, Unreadable>;
    // Reading the entry, removing it and putting the task back apply
    // together: a failed insert leaves the entry on the stack.
    auto outcome = co_await edit_tasks(ctx_.qiv, cache_, [&](ModuleTransaction& tx, ListEdit& edit) -> Result<Outcome> {
      auto rows = tx.query(kDeletedTasksTable, kNewestUndoSql);
      if (!rows) return std::unexpected(ModuleError(std::move(rows.error())));
      if (rows->empty()) {
        edit.end(tx, {});
        return Outcome{};
      }
      const Json& row = rows->front();
      const std::string entry_id = row.contains("id") && row["id"].is_string() ? row["id"].get<std::string>() : "";
      const std::string text =
          row.contains("task_json") && row["task_json"].is_string() ? row["task_json"].get<std::string>() : "";
      auto task = Task::from_json_string(text);
      if (!task) {
        auto aside = changed(tx.execute(kDeletedTasksTable, kSetAsideUndoSql, {Json(entry_id)}));
        if (!aside) return std::unexpected(std::move(aside.error()));
        edit.wrote(*aside);
        edit.end(tx, {});
        return Outcome{Unreadable{entry_id, task.error()}};
      }
      auto gone = changed(tx.execute(kDeletedTasksTable, kRemoveUndoSql, {Json(entry_id)}));
      if (!gone) return std::unexpected(std::move(gone.error()));
      edit.wrote(*gone);
      auto put = store::insert_task(tx, *task, -1, false);
      if (!put) return std::unexpected(std::move(put.error()));
      edit.wrote(*put);
      auto ids = store::ids_for_date(tx, task->date);
      if (!ids) return std::unexpected(std::move(ids.error()));
      if (auto order = renumber(tx, *ids, edit); !order) return std::unexpected(std::move(order.error()));
      edit.end(tx, {task->id}, task->date);
      return Outcome{std::move(*task)};
    });
    if (!outcome) co_return std::unexpected(std::move(outcome.error()));
    if (auto* bad = std::get_if<Unreadable>(&*outcome)) {
      core::log_target(kLogTarget)
          ->warn("[corvane.todo] undo entry {} does not read as a task and was set aside: {}", bad->id, bad->error);
      co_return std::unexpected(ModuleError::internal("undo deserialize: " + bad->error));
    }
    auto* task = std::get_if<Task>(&*outcome);
    if (!task) co_return Json(nullptr);
    co_await ctx_.publish("corvane.todo.created", restored_object(task->id));
    co_return task->to_json();
  }

  asio::awaitable<Result<Json>> reorder(const Json& params) {
    auto date = param_str(params, "date");
    if (!date) co_return std::unexpected(std::move(date.error()));
    auto from = param_uint(params, "from_index");
    if (!from) co_return std::unexpected(std::move(from.error()));
    auto to = param_uint(params, "to_index");
    if (!to) co_return std::unexpected(std::move(to.error()));
    auto moved = co_await edit_tasks(ctx_.qiv, cache_, [&](ModuleTransaction& tx, ListEdit& edit) -> Result<void> {
      auto ids = store::ids_for_date(tx, *date);
      if (!ids) return std::unexpected(std::move(ids.error()));
      const std::size_t n = ids->size();
      if (*from >= n)
        return std::unexpected(ModuleError::invalid_params("from_index " + std::to_string(*from) +
                                                           " out of range (len " + std::to_string(n) + ")"));
      std::string id = std::move((*ids)[*from]);
      ids->erase(ids->begin() + static_cast<std::ptrdiff_t>(*from));
      const std::size_t at = std::min<std::uint64_t>(*to, ids->size());
      ids->insert(ids->begin() + static_cast<std::ptrdiff_t>(at), std::move(id));
      if (auto order = renumber(tx, *ids, edit); !order) return order;
      edit.end(tx, {}, *date);
      return {};
    });
    if (!moved) co_return std::unexpected(std::move(moved.error()));
    co_return flag_object("ok");
  }

  asio::awaitable<Result<Json>> import(const Json& params) {
    auto document = missing_json(params);
    if (!document) co_return std::unexpected(std::move(document.error()));
    auto imported = co_await import_from_localstorage(ctx_.qiv, *document);
    cache_.clear();
    if (!imported) co_return std::unexpected(std::move(imported.error()));
    co_return imported->to_json();
  }

 private:
  ModuleContext ctx_;
  // Patched after each of the module's writes, or dropped (TaskCache::settle).
  TaskCache& cache_;
};

}  // namespace

TodoModule::TodoModule() : schemas_(todo_table_schemas()) {}

std::vector<std::string> TodoModule::methods() const {
  return {"list",   "list_for_date", "get",         "create",  "update",
          "delete", "toggle",        "undo_delete", "reorder", "import_from_localstorage"};
}

asio::awaitable<std::expected<void, ModuleError>> TodoModule::on_load(ModuleContext ctx) {
  auto migrated = co_await migrate_task_columns(ctx.qiv);
  if (!migrated) co_return std::unexpected(std::move(migrated.error()));
  ctx_ = std::move(ctx);
  cache_.clear();
  co_return std::expected<void, ModuleError>{};
}

asio::awaitable<std::expected<void, ModuleError>> TodoModule::handle_event(core::ModuleEvent) {
  co_return std::expected<void, ModuleError>{};
}

asio::awaitable<std::expected<core::ModuleReply, ModuleError>> TodoModule::handle_request(core::ModuleRequest request) {
  if (!ctx_) co_return std::unexpected(ModuleError::internal("todo ctx not initialized"));
  Handler h(ctx_->clone(), cache_);
  const core::MethodRoute routes[] = {
      {"list", {}, [&h](Json&) { return h.list(); }},
      {"list_for_date", [&h](Json& p) { return h.list_for_date(p); }},
      {"get", [&h](Json& p) { return h.get(p); }},
      {"create", [&h](Json& p) { return h.create(p); }},
      {"update", [&h](Json& p) { return h.update(p); }},
      {"delete", [&h](Json& p) { return h.remove(p); }},
      {"toggle", [&h](Json& p) { return h.toggle(p); }},
      {"undo_delete", [&h](Json&) { return h.undo_delete(); }},
      {"reorder", [&h](Json& p) { return h.reorder(p); }},
      {"import_from_localstorage", [&h](Json& p) { return h.import(p); }},
  };
  co_return co_await core::answer_request(std::move(request), routes);
}

core::ModuleFactory todo_factory() {
  return [] { return std::make_unique<TodoModule>(); };
}

}  // namespace corvane::modules::todo
