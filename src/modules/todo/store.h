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
  // Every row had a date and a sort index (neither NULL), so the stored
  // rows' (date, sort_index) row values order them as the list does and a
  // count of the smaller ones tells a row's place in it.
  bool keyed = false;

  static std::shared_ptr<TaskList> build(std::string stamp, std::vector<Task> tasks);

  // The reply of "list", as a value and as the text the page gets (the
  // value's compact text, written straight from the tasks).
  Json all() const;
  // `expected_bytes`, the last list's size, is reserved up front.
  std::string all_text(std::size_t expected_bytes = 0) const;
  // The reply of "list_for_date": the tasks that occur on `day`, in list order.
  Json for_date(std::string_view day) const;

  // Fills by_date and repeating from tasks.
  void index();
  // Fills repeating alone, for tasks whose dates are as they were.
  void index_repeating();
};

// One of the module's own writes as the kept list needs to know it, read
// inside the write's transaction on the program's connection: the write
// stamp before the first statement and after the last, the rows each
// statement reported changed, and the rows the write touched as they now
// read, each with its place in the list. A connection's own commit moves
// neither its total_changes() nor its data_version, so the stamp read after
// the last statement is the one the next read finds after the commit.
class ListEdit {
 public:
  // Before the transaction's first write.
  void begin(core::ModuleTransaction& tx);
  // What one statement reported changed.
  void wrote(std::uint64_t rows) noexcept { written_ += rows; }
  // After the last write: `ids` are the rows changed, added or removed, and
  // with a date every row of that date was (a renumbering).
  void end(core::ModuleTransaction& tx, std::vector<std::string> ids, std::optional<std::string> date = std::nullopt);

 private:
  friend class TaskCache;
  struct Placed {
    Task task;
    std::size_t place = 0;
  };
  bool usable_ = true;
  std::string stamp_before_, stamp_after_;
  std::int64_t changes_before_ = 0, changes_after_ = 0;
  std::uint64_t written_ = 0;
  std::size_t rows_after_ = 0;
  std::vector<std::string> ids_;
  std::vector<Placed> rows_;
};

// The tasks kept between requests. A kept list answers only while the
// database's write stamp still reads as it did when the rows were read: the
// stamp moves with every row written on the program's connection (by this
// module, a backup restore or anything else), every schema change and every
// commit from another connection, so nothing written underneath can be
// missed. The module's own writes leave the list patched with what they
// touched (settle) when that is sure to equal a fresh read, and drop it
// otherwise.
class TaskCache {
 public:
  asio::awaitable<Result<std::shared_ptr<const TaskList>>> tasks(const core::ModuleQiv& qiv);
  void clear() noexcept { list_.reset(); }
  // The size of the last list's text: a text of megabytes grown by doubling
  // is mapped, faulted in and copied again and again.
  std::size_t list_text_bytes = 0;
  // The list kept now, if any: the next read answers from it while the
  // stamp reads as it says.
  std::shared_ptr<const TaskList> kept() const noexcept { return list_; }
  // After a write's transaction committed: the kept list with the edit
  // applied, stamped as after the write, or none when the edit cannot be
  // placed exactly (the list was not the one before the write, the write
  // changed more rows than its statements did, a row without a place of
  // its own, a failed read).
  void settle(ListEdit edit);

 private:
  std::shared_ptr<TaskList> list_;
};

namespace store {

asio::awaitable<Result<std::optional<Task>>> get_task(const core::ModuleQiv& qiv, std::string id);
asio::awaitable<Result<std::uint64_t>> insert_task(const core::ModuleQiv& qiv, const Task& task,
                                                   std::int64_t sort_index, bool ignore_existing);
asio::awaitable<Result<std::uint64_t>> update_task(const core::ModuleQiv& qiv, const Task& task);
asio::awaitable<Result<std::vector<std::string>>> ids_for_date(const core::ModuleQiv& qiv, std::string date);
asio::awaitable<Result<std::uint64_t>> set_sort_index(const core::ModuleQiv& qiv, std::string id,
                                                      std::int64_t sort_index);

Result<std::optional<Task>> get_task(core::ModuleTransaction& tx, const std::string& id);
Result<std::uint64_t> insert_task(core::ModuleTransaction& tx, const Task& task, std::int64_t sort_index,
                                  bool ignore_existing);
Result<std::uint64_t> update_task(core::ModuleTransaction& tx, const Task& task);
Result<std::vector<std::string>> ids_for_date(core::ModuleTransaction& tx, const std::string& date);
Result<std::uint64_t> set_sort_index(core::ModuleTransaction& tx, const std::string& id, std::int64_t sort_index);

}  // namespace store

}  // namespace corvane::modules::todo
