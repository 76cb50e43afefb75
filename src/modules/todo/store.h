// The todo module's tables and the store operations over them. Every
// operation exists twice: on its own (one statement, its own hold of the
// connection lock) and inside a transaction, for the methods that must apply
// several statements together.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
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

// Every task as "list" reads it, kept between requests: grouped by stored
// date, so that a write moves only the tasks of its own days, and with what
// a day's query needs to look at only the tasks that can fall on the day.
struct TaskList {
  struct Entry {
    Task task;
    std::int64_t sort_index = 0;
    bool operator==(const Entry&) const = default;
  };
  struct Day {
    // By sort index; equal ones in the order the table gave them.
    std::vector<Entry> entries;
    // Positions in `entries` of the tasks that can recur, ascending.
    std::vector<std::size_t> repeating;
    bool operator==(const Day&) const = default;
  };

  // What the database's write stamp (below) read when these rows were read.
  std::string stamp;
  // Ordered: one Day per stored date, in ascending byte order of the dates,
  // so the days one after the other are the list's order. Otherwise one Day
  // under the empty text holding every row as the table gave them.
  std::map<std::string, Day, std::less<>> days;
  // The dates whose Day holds a task that can recur (ordered lists only).
  std::set<std::string, std::less<>> repeating_days;
  // Each task's stored date and sort index by id (ordered lists only), once
  // index_places has filled it: a list read again after a change underneath
  // is most often read again before any write patches it, and hashing every
  // id made each such read slower.
  std::unordered_map<std::string, std::pair<std::string, std::int64_t>> places;
  bool places_indexed = false;
  std::size_t size = 0;
  // Every row had a text id, read back exactly as stored, a text date and
  // an integer sort index, and the table gave them in the order of their
  // (date, sort index) as compared here: such a list can take a write's rows
  // at their places (TaskCache::settle), once its ids are found to be held
  // by one task each.
  bool ordered = false;

  // The reply of "list", as a value and as the text the page gets (the
  // value's compact text, written straight from the tasks).
  Json all() const;
  // `expected_bytes`, the last list's size, is reserved up front.
  std::string all_text(std::size_t expected_bytes = 0) const;
  // The reply of "list_for_date": the tasks that occur on `day`, in list order.
  Json for_date(std::string_view day) const;
  // Fills `places` from the days of an ordered list, once; false when two
  // tasks hold one id.
  bool index_places();

  bool operator==(const TaskList&) const = default;
};

// One of the module's own writes as the kept list needs to know it, read
// inside the write's transaction on the program's connection: the write
// stamp before the first statement and after the last, the rows each
// statement reported changed, and the rows the write touched as they now
// read, each with the ids of the rows just before and just after it in the
// list's order. A connection's own commit or rollback moves neither its
// total_changes() nor its data_version: the stamp read after the last
// statement is the one the next read finds after the commit, and the stamp
// read when a write fails the one it finds after the rollback.
class ListEdit {
 public:
  // Before the transaction's first write.
  void begin(core::ModuleTransaction& tx);
  // What one statement reported changed.
  void wrote(std::uint64_t rows) noexcept { written_ += rows; }
  // After the last write: `ids` are the rows changed, added or removed, and
  // with a date every row of that date was (a renumbering).
  void end(core::ModuleTransaction& tx, std::vector<std::string> ids, std::optional<std::string> date = std::nullopt);
  // When the write fails, before its rollback.
  void failed(core::ModuleTransaction& tx);

 private:
  friend class TaskCache;
  struct Placed {
    Task task;
    std::int64_t sort_index = 0;
    std::optional<std::string> before, after;
  };
  bool usable_ = true;
  std::string stamp_before_, stamp_after_, stamp_failed_;
  std::uint64_t written_ = 0;
  std::int64_t changes_before_ = 0, changes_after_ = 0;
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
  // After a write's transaction ended. Committed: the kept list with the
  // edit applied, stamped as after the write, or none when the edit cannot
  // be placed exactly (the list was not the one before the write, the write
  // changed more rows than its statements did, a row whose neighbours here
  // are not its neighbours in the table, a failed read). Rolled back after
  // a failure the edit saw: the list as it was, stamped as the rollback
  // leaves it. Else none.
  void settle(ListEdit edit, bool committed);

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
