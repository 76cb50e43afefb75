#include "modules/todo/store.h"
#include "core/qiv/row.h"
#include "core/qiv/statement_result.h"

#include <algorithm>
#include <chrono>
#include <utility>

namespace corvane::modules::todo {

namespace {

using core::ColumnType;
using core::rows_changed;
using core::schema_column;
using core::SqlParams;
using core::text_or_null;

constexpr const char* kSelectColumns =
    "SELECT id, title, completed, priority, date, description, color, i18n_key, task_type, start_time, "
    "end_time, recurrence_json, text_color, bg_color, border_color, template_id, alarm, completed_dates_json "
    "FROM {table}";

const std::string kGetSql = std::string(kSelectColumns) + " WHERE id = ?1";

constexpr const char* kInsertTail =
    " INTO {table} (id, title, completed, priority, date, description, color, i18n_key, task_type, start_time, "
    "end_time, recurrence_json, text_color, bg_color, border_color, template_id, alarm, sort_index, "
    "completed_dates_json) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15, ?16, "
    "?17, ?18, ?19)";

constexpr const char* kUpdateSql =
    "UPDATE {table} SET title=?2, completed=?3, priority=?4, date=?5, description=?6, color=?7, i18n_key=?8, "
    "task_type=?9, start_time=?10, end_time=?11, recurrence_json=?12, text_color=?13, bg_color=?14, "
    "border_color=?15, template_id=?16, alarm=?17, \n         completed_dates_json=?18 WHERE id = ?1";

// Rows changed on this connection, the schema cookie and the count of other
// connections' commits: together they move whenever the tasks table can have
// changed.
constexpr const char* kWriteStamp =
    "total_changes() || ':' || (SELECT schema_version FROM pragma_schema_version) || ':' || "
    "(SELECT data_version FROM pragma_data_version)";
const std::string kWriteStampSql = std::string("SELECT ") + kWriteStamp;
// The list with the stamp and the table's size on every row: one
// statement, so no write can come between the rows and the stamp. The stamp
// is worked out once, not per row. An empty table gives no stamp. "keyed"
// tells whether the row has its place in the order (TaskList::keyed).
const std::string kStampedListSql = [] {
  std::string select = kSelectColumns;
  select.insert(select.rfind(" FROM {table}"),
                ", date IS NOT NULL AND sort_index IS NOT NULL AS keyed, stamp.write_stamp, stamp.row_count");
  return std::string("WITH stamp AS MATERIALIZED (SELECT ") + kWriteStamp +
         " AS write_stamp, (SELECT count(*) FROM {table}) AS row_count) " + select +
         ", stamp ORDER BY date ASC, sort_index ASC";
}();

// The stamp with the rows changed on the connection and the table's size,
// read around a write inside its transaction.
const std::string kEditStampSql = std::string("SELECT ") + kWriteStamp +
                                  " AS write_stamp, total_changes() AS changes, (SELECT count(*) FROM {table}) AS "
                                  "row_count";
// A touched row with its place in the list: how many rows come before it in
// (date, sort_index) order, and how many share its date and sort index
// (itself alone, or the place among equals is the table's to choose).
const std::string kPlacedSelect = [] {
  std::string select = kSelectColumns;
  select.insert(select.rfind(" FROM {table}"),
                ", (SELECT count(*) FROM {table} AS o WHERE (o.date, o.sort_index) < (t.date, t.sort_index)) "
                "AS list_place, (SELECT count(*) FROM {table} AS o WHERE o.date = t.date AND o.sort_index = "
                "t.sort_index) AS sharing, t.date IS NOT NULL AND t.sort_index IS NOT NULL AS keyed");
  return select + " AS t";
}();
const std::string kPlacedByIdSql = kPlacedSelect + " WHERE t.id = ?1";
const std::string kPlacedByDateSql = kPlacedSelect + " WHERE t.date = ?1";

constexpr const char* kIdsForDateSql = "SELECT id FROM {table} WHERE date = ?1 ORDER BY sort_index ASC";
constexpr const char* kSetSortIndexSql = "UPDATE {table} SET sort_index = ?2 WHERE id = ?1";

// ?1 .. ?17: the columns that insert and update share, in that order.
SqlParams shared_params(const Task& t) {
  SqlParams p;
  p.reserve(19);
  p.emplace_back(t.id);
  p.emplace_back(t.title);
  p.emplace_back(t.completed ? 1 : 0);
  p.emplace_back(t.priority);
  p.emplace_back(t.date);
  p.push_back(text_or_null(t.description));
  p.push_back(text_or_null(t.color));
  p.push_back(text_or_null(t.i18n_key));
  p.push_back(text_or_null(t.type));
  p.push_back(text_or_null(t.start_time));
  p.push_back(text_or_null(t.end_time));
  p.push_back(t.recurrence ? Json(t.recurrence->to_json_string()) : Json(nullptr));
  p.push_back(text_or_null(t.text_color));
  p.push_back(text_or_null(t.bg_color));
  p.push_back(text_or_null(t.border_color));
  p.push_back(text_or_null(t.template_id));
  p.push_back(t.alarm ? Json(*t.alarm ? 1 : 0) : Json(nullptr));
  return p;
}

SqlParams insert_params(const Task& t, std::int64_t sort_index) {
  SqlParams p = shared_params(t);
  p.emplace_back(sort_index);
  p.push_back(text_or_null(completed_dates_json(t)));
  return p;
}

SqlParams update_params(const Task& t) {
  SqlParams p = shared_params(t);
  p.push_back(text_or_null(completed_dates_json(t)));
  return p;
}

std::string insert_sql(bool ignore_existing) {
  return std::string(ignore_existing ? "INSERT OR IGNORE" : "INSERT OR REPLACE") + kInsertTail;
}

std::optional<Task> first_task(const std::vector<Json>& rows) {
  if (rows.empty()) return std::nullopt;
  return Task::from_row(rows.front());
}

std::vector<std::string> ids_from_rows(const std::vector<Json>& rows) {
  std::vector<std::string> ids;
  ids.reserve(rows.size());
  for (const auto& row : rows) {
    auto it = row.find("id");
    if (it != row.end() && it->is_string()) ids.push_back(it->get<std::string>());
  }
  return ids;
}

// A non-negative integer column of a row object.
std::optional<std::int64_t> row_count_value(const Json& row, const char* key) {
  const auto v = row_integer(row, key);
  if (!v || *v < 0) return std::nullopt;
  return v;
}

template <class T, class F>
Result<T> map_rows(std::expected<std::vector<Json>, core::QivError> rows, F f) {
  if (!rows) return std::unexpected(core::ModuleError(std::move(rows.error())));
  return f(*rows);
}

// The stamped list read straight from the statement: the columns are found
// by name on the first row, and each row becomes a task without a row
// object in between.
class StampedListReader final : public TaskColumns {
 public:
  void operator()(const core::Row& row) {
    if (!found_) {
      for (std::size_t i = 0; i < kTaskColumnCount; ++i) at_[i] = row.find(kTaskColumnNames[i]);
      keyed_at_ = row.find("keyed");
      stamp = row.text(row.find("write_stamp")).value_or("");
      // Ten thousand tasks would otherwise move a dozen times as the list grows.
      if (auto count = row.integer(row.find("row_count")); count && *count > 0)
        tasks.reserve(static_cast<std::size_t>(*count));
      found_ = true;
    }
    row_ = &row;
    if (row.integer(keyed_at_).value_or(0) != 1) keyed = false;
    tasks.push_back(Task::from_columns(*this));
  }
  std::optional<std::string> text(TaskColumn c) const override { return row_->text(at(c)); }
  std::optional<std::int64_t> integer(TaskColumn c) const override { return row_->integer(at(c)); }

  std::string stamp;  // the first row's; none for an empty table
  std::vector<Task> tasks;
  bool keyed = true;

 private:
  int at(TaskColumn c) const { return at_[static_cast<std::size_t>(c)]; }
  bool found_ = false;
  int keyed_at_ = -1;
  std::array<int, kTaskColumnCount> at_{};
  const core::Row* row_ = nullptr;
};

}  // namespace

std::shared_ptr<TaskList> TaskList::build(std::string stamp, std::vector<Task> tasks) {
  auto list = std::make_shared<TaskList>();
  list->stamp = std::move(stamp);
  list->tasks = std::move(tasks);
  list->index();
  return list;
}

void TaskList::index() {
  by_date.clear();
  for (std::size_t i = 0; i < tasks.size(); ++i) by_date[tasks[i].date].push_back(i);
  index_repeating();
}

void TaskList::index_repeating() {
  repeating.clear();
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    const Task& t = tasks[i];
    // Every other task occurs on its own date only (Task::occurs_on).
    if (t.recurrence && t.type && *t.type == "schedule") repeating.push_back(i);
  }
}

// Reply objects are written anew for every reply rather than kept: copying a
// kept object costs as much as writing it, and keeping them would double
// what the list holds in memory.
Json TaskList::all() const {
  Json out = Json::array();
  auto& items = out.get_ref<Json::array_t&>();
  items.reserve(tasks.size());
  for (const auto& t : tasks) items.push_back(t.to_json());
  return out;
}

std::string TaskList::all_text(std::size_t expected_bytes) const {
  std::string out;
  // Else about what a task with a title, a date and a short description takes.
  out.reserve(std::max(expected_bytes + expected_bytes / 16, 2 + tasks.size() * 192));
  out += '[';
  for (std::size_t i = 0; i < tasks.size(); ++i) {
    if (i) out += ',';
    tasks[i].append_json_text(out);
  }
  out += ']';
  return out;
}

Json TaskList::for_date(std::string_view day) const {
  static const std::vector<std::size_t> none;
  const auto dated = by_date.find(std::string(day));
  const auto& own = dated == by_date.end() ? none : dated->second;
  Json out = Json::array();
  auto& items = out.get_ref<Json::array_t&>();
  // Both position lists ascend: merging them keeps list order, and a task
  // in both is looked at once.
  auto a = own.begin();
  auto b = repeating.begin();
  while (a != own.end() || b != repeating.end()) {
    std::size_t i;
    if (b == repeating.end() || (a != own.end() && *a < *b)) {
      i = *a++;
    } else {
      if (a != own.end() && *a == *b) ++a;
      i = *b++;
    }
    if (tasks[i].occurs_on(day)) items.push_back(tasks[i].to_json());
  }
  return out;
}

asio::awaitable<Result<std::shared_ptr<const TaskList>>> TaskCache::tasks(const core::ModuleQiv& qiv) {
  if (list_) {
    // Read where the list is read: the stamp's parts are its connection's own.
    std::string stamp;
    core::RowReader read_stamp = [&stamp](const core::Row& row) { stamp = row.text(0).value_or(""); };
    auto read = co_await qiv.each_row(kTasksTable, kWriteStampSql, SqlParams{}, std::move(read_stamp));
    if (!read) co_return std::unexpected(core::ModuleError(std::move(read.error())));
    if (stamp == list_->stamp) co_return list_;
    list_.reset();
  }
  StampedListReader reader;
  // Made beforehand: g++ 12 mishandles a lambda temporary in a co_await.
  core::RowReader read_row = [&reader](const core::Row& row) { reader(row); };
  auto read = co_await qiv.each_row(kTasksTable, kStampedListSql, SqlParams{}, std::move(read_row));
  if (!read) co_return std::unexpected(core::ModuleError(std::move(read.error())));
  auto list = TaskList::build(std::move(reader.stamp), std::move(reader.tasks));
  list->keyed = reader.keyed;
  // An empty stamp (an empty table) would match itself forever: such a list
  // answers this request only.
  if (!list->stamp.empty()) list_ = list;
  co_return list;
}

namespace {

// The stamp parts of the one row of kEditStampSql.
bool read_edit_stamp(core::ModuleTransaction& tx, std::string& stamp, std::int64_t& changes, std::size_t& rows) {
  auto read = tx.query(kTasksTable, kEditStampSql);
  if (!read || read->size() != 1) return false;
  const Json& row = read->front();
  auto text = row.find("write_stamp");
  const auto changed = row_count_value(row, "changes");
  const auto count = row_count_value(row, "row_count");
  if (text == row.end() || !text->is_string() || !changed || !count) return false;
  stamp = text->get<std::string>();
  changes = *changed;
  rows = static_cast<std::size_t>(*count);
  return !stamp.empty();
}

}  // namespace

void ListEdit::begin(core::ModuleTransaction& tx) {
  std::size_t rows = 0;
  usable_ = read_edit_stamp(tx, stamp_before_, changes_before_, rows);
}

void ListEdit::end(core::ModuleTransaction& tx, std::vector<std::string> ids, std::optional<std::string> date) {
  if (!usable_) return;
  const auto take = [this](const std::vector<Json>& rows) {
    for (const Json& row : rows) {
      const auto place = row_count_value(row, "list_place");
      if (!place || row_count_value(row, "sharing") != 1 || row_count_value(row, "keyed") != 1) {
        usable_ = false;
        return;
      }
      rows_.push_back({Task::from_row(row), static_cast<std::size_t>(*place)});
    }
  };
  if (date) {
    auto rows = tx.query(kTasksTable, kPlacedByDateSql, {Json(*date)});
    if (!rows) {
      usable_ = false;
      return;
    }
    take(*rows);
  }
  for (const auto& id : ids) {
    const bool read = std::any_of(rows_.begin(), rows_.end(), [&id](const Placed& p) { return p.task.id == id; });
    if (read) continue;
    auto rows = tx.query(kTasksTable, kPlacedByIdSql, {Json(id)});
    if (!rows) {
      usable_ = false;
      return;
    }
    take(*rows);
  }
  for (const auto& p : rows_) ids.push_back(p.task.id);
  ids_ = std::move(ids);
  if (usable_) usable_ = read_edit_stamp(tx, stamp_after_, changes_after_, rows_after_);
}

void TaskCache::settle(ListEdit edit) {
  std::shared_ptr<TaskList> list = std::move(list_);
  if (!list || !list->keyed || !edit.usable_ || edit.stamp_after_.empty() || list->stamp != edit.stamp_before_) return;
  // A trigger, or anything else the statements did not count, may have
  // changed rows the edit did not read again.
  if (edit.changes_after_ < edit.changes_before_ ||
      static_cast<std::uint64_t>(edit.changes_after_ - edit.changes_before_) != edit.written_)
    return;
  std::sort(edit.ids_.begin(), edit.ids_.end());
  edit.ids_.erase(std::unique(edit.ids_.begin(), edit.ids_.end()), edit.ids_.end());
  const auto touched = [&edit](const Task& t) { return std::binary_search(edit.ids_.begin(), edit.ids_.end(), t.id); };
  auto& placed = edit.rows_;
  std::sort(placed.begin(), placed.end(),
            [](const ListEdit::Placed& a, const ListEdit::Placed& b) { return a.place < b.place; });
  for (std::size_t i = 0; i < placed.size(); ++i) {
    if (placed[i].place >= edit.rows_after_ || (i > 0 && placed[i].place == placed[i - 1].place)) return;
  }
  const std::size_t kept = static_cast<std::size_t>(
      std::count_if(list->tasks.begin(), list->tasks.end(), [&](const Task& t) { return !touched(t); }));
  if (kept + placed.size() != edit.rows_after_) return;

  // The list is shared only while a reply is being written from it; then
  // the patch goes on a copy.
  if (list.use_count() > 1) list = std::make_shared<TaskList>(*list);
  list->stamp = std::move(edit.stamp_after_);
  auto& tasks = list->tasks;
  // One task changed where it stands, as a toggle or an edit leaves it.
  if (placed.size() == 1 && kept + 1 == tasks.size() && placed[0].place < tasks.size() &&
      tasks[placed[0].place].id == placed[0].task.id) {
    Task& at = tasks[placed[0].place];
    const bool same_date = at.date == placed[0].task.date;
    at = std::move(placed[0].task);
    if (same_date)
      list->index_repeating();
    else
      list->index();
    list_ = std::move(list);
    return;
  }
  // In place: the kept tasks close up, then the list takes its new length
  // and is filled from the back, each placed row at its place and the kept
  // ones in order around them. A new list-sized block for every write cost
  // far more than the write: megabytes faulted in afresh each time.
  std::erase_if(tasks, touched);
  std::size_t from = tasks.size();
  tasks.resize(edit.rows_after_);
  std::size_t left = placed.size();
  // Once every placed row is in, the kept tasks below stand where they are.
  for (std::size_t at = tasks.size(); left > 0 && at-- > 0;) {
    if (placed[left - 1].place == at)
      tasks[at] = std::move(placed[--left].task);
    else
      tasks[at] = std::move(tasks[--from]);
  }
  list->index();
  list_ = std::move(list);
}

std::vector<core::TableSchema> todo_table_schemas() {
  core::TableSchema tasks;
  tasks.name = kTasksTable;
  tasks.columns = {
      schema_column("id", ColumnType::Text, true, true),
      schema_column("title", ColumnType::Text, true),
      schema_column("completed", ColumnType::Integer, true).with_default("0"),
      schema_column("priority", ColumnType::Text, true),
      schema_column("date", ColumnType::Text, true),
      schema_column("description", ColumnType::Text),
      schema_column("color", ColumnType::Text),
      schema_column("i18n_key", ColumnType::Text),
      schema_column("task_type", ColumnType::Text),
      schema_column("start_time", ColumnType::Text),
      schema_column("end_time", ColumnType::Text),
      schema_column("recurrence_json", ColumnType::Text),
      schema_column("text_color", ColumnType::Text),
      schema_column("bg_color", ColumnType::Text),
      schema_column("border_color", ColumnType::Text),
      schema_column("template_id", ColumnType::Text),
      schema_column("alarm", ColumnType::Integer),
      schema_column("completed_dates_json", ColumnType::Text),
      schema_column("sort_index", ColumnType::Integer, true).with_default("0"),
  };
  core::Index by_date;
  by_date.columns = {"date", "sort_index"};
  by_date.name = "idx_tasks_date_sort";
  tasks.indexes = {by_date};

  core::TableSchema deleted;
  deleted.name = kDeletedTasksTable;
  deleted.columns = {
      schema_column("id", ColumnType::Text, true, true),
      schema_column("task_json", ColumnType::Text, true),
      schema_column("deleted_at_ms", ColumnType::Integer, true),
  };
  deleted.indexes = {core::Index::on("deleted_at_ms")};
  return {std::move(tasks), std::move(deleted)};
}

std::int64_t now_unix_ms() {
  const auto since = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::floor<std::chrono::milliseconds>(since).count();
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

std::optional<std::string> completed_dates_json(const Task& task) {
  if (!task.completed_dates || task.completed_dates->empty()) return std::nullopt;
  try {
    return Json(*task.completed_dates).dump();
  } catch (const std::exception&) {
    return std::string("[]");
  }
}

namespace store {

asio::awaitable<Result<std::optional<Task>>> get_task(const core::ModuleQiv& qiv, std::string id) {
  SqlParams params{Json(std::move(id))};
  co_return map_rows<std::optional<Task>>(co_await qiv.query(kTasksTable, kGetSql, std::move(params)), first_task);
}

asio::awaitable<Result<std::uint64_t>> insert_task(const core::ModuleQiv& qiv, const Task& task,
                                                   std::int64_t sort_index, bool ignore_existing) {
  co_return rows_changed(
      co_await qiv.execute(kTasksTable, insert_sql(ignore_existing), insert_params(task, sort_index)));
}

asio::awaitable<Result<std::uint64_t>> update_task(const core::ModuleQiv& qiv, const Task& task) {
  co_return rows_changed(co_await qiv.execute(kTasksTable, kUpdateSql, update_params(task)));
}

asio::awaitable<Result<std::vector<std::string>>> ids_for_date(const core::ModuleQiv& qiv, std::string date) {
  SqlParams params{Json(std::move(date))};
  co_return map_rows<std::vector<std::string>>(co_await qiv.query(kTasksTable, kIdsForDateSql, std::move(params)),
                                               ids_from_rows);
}

asio::awaitable<Result<std::uint64_t>> set_sort_index(const core::ModuleQiv& qiv, std::string id,
                                                      std::int64_t sort_index) {
  SqlParams params{Json(std::move(id)), Json(sort_index)};
  co_return rows_changed(co_await qiv.execute(kTasksTable, kSetSortIndexSql, std::move(params)));
}

Result<std::optional<Task>> get_task(core::ModuleTransaction& tx, const std::string& id) {
  return map_rows<std::optional<Task>>(tx.query(kTasksTable, kGetSql, {Json(id)}), first_task);
}

Result<std::uint64_t> insert_task(core::ModuleTransaction& tx, const Task& task, std::int64_t sort_index,
                                  bool ignore_existing) {
  return rows_changed(tx.execute(kTasksTable, insert_sql(ignore_existing), insert_params(task, sort_index)));
}

Result<std::uint64_t> update_task(core::ModuleTransaction& tx, const Task& task) {
  return rows_changed(tx.execute(kTasksTable, kUpdateSql, update_params(task)));
}

Result<std::vector<std::string>> ids_for_date(core::ModuleTransaction& tx, const std::string& date) {
  return map_rows<std::vector<std::string>>(tx.query(kTasksTable, kIdsForDateSql, {Json(date)}), ids_from_rows);
}

Result<std::uint64_t> set_sort_index(core::ModuleTransaction& tx, const std::string& id, std::int64_t sort_index) {
  return rows_changed(tx.execute(kTasksTable, kSetSortIndexSql, {Json(id), Json(sort_index)}));
}

}  // namespace store

}  // namespace corvane::modules::todo
