#include "modules/todo/migration.h"

#include "modules/todo/patch.h"

#include <array>
#include <map>
#include <string>
#include <utility>

namespace corvane::modules::todo {

namespace {

// A namespace-scope array: g++ 12 does not keep a braced list alive across
// the suspensions of a coroutine's loop.
constexpr std::array<const char*, 2> kColumnMigrations = {
    "ALTER TABLE {table} ADD COLUMN alarm INTEGER",
    "ALTER TABLE {table} ADD COLUMN completed_dates_json TEXT",
};

bool is_duplicate_column(const core::QivError& e) {
  return e.kind == core::QivError::Kind::Sqlite && e.lower.message.find("duplicate column name") != std::string::npos;
}

}  // namespace

asio::awaitable<Result<void>> migrate_task_columns(const core::ModuleQiv& qiv) {
  for (const char* sql : kColumnMigrations) {
    auto done = co_await qiv.execute(kTasksTable, sql, core::SqlParams{});
    if (!done && !is_duplicate_column(done.error())) co_return std::unexpected(core::ModuleError(done.error()));
  }
  co_return Result<void>{};
}

asio::awaitable<Result<TodoImportResult>> import_from_localstorage(const core::ModuleQiv& qiv, const Json& document) {
  if (!document.is_object() || !document.contains("state"))
    co_return std::unexpected(core::ModuleError::invalid_params("missing 'state' key"));
  const Json& state = document.at("state");
  std::vector<Task> readable;
  if (state.is_object()) {
    auto list = state.find("tasks");
    if (list != state.end() && list->is_array()) {
      for (const auto& element : *list) {
        // An element that does not read as a task, or that no real entry
        // could be (no id, a text past its limit), is left out.
        auto task = Task::from_json(element);
        if (!task || task->id.empty() || oversized_field(*task)) continue;
        if (task->start_time) task->start_time = normalize_time_of_day(std::move(*task->start_time));
        if (task->end_time) task->end_time = normalize_time_of_day(std::move(*task->end_time));
        readable.push_back(std::move(*task));
      }
    }
  }
  if (readable.empty()) co_return TodoImportResult{};

  co_return co_await qiv.transaction([&](core::ModuleTransaction& tx) -> Result<TodoImportResult> {
    TodoImportResult result;
    std::map<std::string, std::int64_t> next_index;
    for (const auto& task : readable) {
      auto& index = next_index[task.date];
      // A failed row is left out of the count; the others still go in.
      if (store::insert_task(tx, task, index, true)) {
        ++result.tasks_imported;
        ++index;
      }
    }
    return result;
  });
}

}  // namespace corvane::modules::todo
