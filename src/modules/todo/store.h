// The todo module's tables and the store operations over them. Every
// operation exists twice: on its own (one statement, its own hold of the
// connection lock) and inside a transaction, for the methods that must apply
// several statements together.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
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

// Every task as "list" reads it, kept between requests, with what a day's
// query needs to look at only the tasks that can fall on the day.
struct TaskList {
  // What the database's write stamp (below) read when these rows were read.
  std::string stamp;
  // In list order (date, then sort index).
  std::vector<Task> tasks;
  // Positions in `tasks` by stored date, ascending.
  std::unordered_map<std::string, std::vector<std::size_t>> by_date;
  // Positions of the tasks that can recur, ascending.
  std::vector<std::size_t> repeating;

  static std::shared_ptr<const TaskList> build(std::string stamp, std::vector<Task> tasks);

  // The reply of "list".
  Json all() const;
  // The reply of "list_for_date": the tasks that occur on `day`, in list order.
  Json for_date(std::string_view day) const;
};

// The tasks kept between requests. A kept list answers only while the
// database's write stamp still reads as it did when the rows were read: the
// stamp moves with every row written on the program's connection (by this
// module, a backup restore or anything else), every schema change and every
// commit from another connection, so nothing written underneath can be
// missed. The module's own writes also drop the list at once.
class TaskCache {
 public:
  asio::awaitable<Result<std::shared_ptr<const TaskList>>> tasks(const core::ModuleQiv& qiv);
  void clear() noexcept { list_.reset(); }

 private:
  std::shared_ptr<const TaskList> list_;
};

namespace store {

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
