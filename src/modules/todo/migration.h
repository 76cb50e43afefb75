// Bringing older data up to date: the columns that later versions added to
// the tasks table, and the task list that older pages kept in page storage.
#pragma once

#include <cstdint>

#include <asio.hpp>

#include "core/qiv/module_qiv.h"
#include "modules/todo/store.h"

namespace corvane::modules::todo {

struct TodoImportResult {
  std::uint64_t tasks_imported = 0;
  Json to_json() const { return Json{{"tasks_imported", tasks_imported}}; }
};

// Adds "alarm" and "completed_dates_json" to a tasks table that predates
// them. A column that exists already is expected; any other failure is
// returned so the load stops instead of running on a half-migrated table.
asio::awaitable<Result<void>> migrate_task_columns(const core::ModuleQiv& qiv);

// Imports the page's former stored task list ({"state": {"tasks": [...]}}),
// keeping tasks whose id is stored already. All rows go in together.
asio::awaitable<Result<TodoImportResult>> import_from_localstorage(const core::ModuleQiv& qiv, const Json& document);

}  // namespace corvane::modules::todo
