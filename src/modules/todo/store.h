// The todo module's tables and the store operations over them. Every
// operation exists twice: on its own (one statement, its own hold of the
// connection lock) and inside a transaction, for the methods that must apply
// several statements together.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <asio.hpp>

#include "core/error.h"
#include "core/qiv/module_qiv.h"
#include "core/qiv/schema.h"
#include "modules/todo/task.h"

namespace corvane::modules::todo {

template <class T>
using Result = std::expected<T, core::ModuleError>;

inline constexpr const char* kTasksTable = "tasks";
inline constexpr const char* kDeletedTasksTable = "deleted_tasks";

// "tasks" (with idx_tasks_date_sort) and "deleted_tasks" (indexed by the
// deletion instant).
std::vector<core::TableSchema> todo_table_schemas();

// Milliseconds since 1970-01-01T00:00:00Z; 0 when the clock reads earlier.
std::int64_t now_unix_ms();

// The text stored in completed_dates_json: NULL (nullopt) for no list and for
// an empty one, else a compact JSON array of the dates.
std::optional<std::string> completed_dates_json(const Task& task);

namespace store {

asio::awaitable<Result<std::vector<Task>>> list_tasks(const core::ModuleQiv& qiv);
// The rows that can occur on `date`, in list order: those dated that day and
// every one with a recurrence (whose own date is read leniently). The caller
// still asks each whether it occurs.
asio::awaitable<Result<std::vector<Task>>> list_candidates_for_date(const core::ModuleQiv& qiv, std::string date);
asio::awaitable<Result<std::optional<Task>>> get_task(const core::ModuleQiv& qiv, std::string id);
asio::awaitable<Result<std::uint64_t>> insert_task(const core::ModuleQiv& qiv, const Task& task,
                                                   std::int64_t sort_index, bool ignore_existing);
asio::awaitable<Result<std::uint64_t>> update_task(const core::ModuleQiv& qiv, const Task& task);
asio::awaitable<Result<std::vector<std::string>>> ids_for_date(const core::ModuleQiv& qiv, std::string date);
asio::awaitable<Result<std::uint64_t>> set_sort_index(const core::ModuleQiv& qiv, std::string id,
                                                      std::int64_t sort_index);

Result<std::vector<Task>> list_tasks(core::ModuleTransaction& tx);
Result<std::optional<Task>> get_task(core::ModuleTransaction& tx, const std::string& id);
Result<std::uint64_t> insert_task(core::ModuleTransaction& tx, const Task& task, std::int64_t sort_index,
                                  bool ignore_existing);
Result<std::uint64_t> update_task(core::ModuleTransaction& tx, const Task& task);
Result<std::vector<std::string>> ids_for_date(core::ModuleTransaction& tx, const std::string& date);
Result<std::uint64_t> set_sort_index(core::ModuleTransaction& tx, const std::string& id, std::int64_t sort_index);

}  // namespace store

}  // namespace corvane::modules::todo
