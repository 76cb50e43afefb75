#include "modules/todo/store.h"
#include "core/qiv/row.h"
#include "core/qiv/sql_value.h"
#include "core/qiv/statement_result.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <iterator>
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
constexpr const char* kSortIndexColumn = ", t.sort_index AS sort_index";
// Whether a row can have its place found here (TaskList::ordered).
const std::string kKeyedColumns =
    std::string(", typeof(t.id) = 'text' AND typeof(t.date) = 'text' AND typeof(t.sort_index) = 'integer' AS keyed") +
    kSortIndexColumn;
// The list with the stamp and the table's size on every row: one
// statement, so no write can come between the rows and the stamp. The stamp
// is worked out once, not per row. An empty table gives no stamp. Whether a
// row is keyed is told by its columns' types as they are read: the same
// test written into the statement made stepping through the rows some 40%
// dearer.
const std::string kStampedListSql = [] {
  std::string select = kSelectColumns;
  select.insert(select.rfind(" FROM {table}"), std::string(kSortIndexColumn) + ", stamp.write_stamp, stamp.row_count");
  return std::string("WITH stamp AS MATERIALIZED (SELECT ") + kWriteStamp +
         " AS write_stamp, (SELECT count(*) FROM {table}) AS row_count) " + select +
         " AS t, stamp ORDER BY t.date ASC, t.sort_index ASC";
}();

// The stamp with the rows changed on the connection, read around a write
// inside its transaction.
const std::string kEditStampSql = std::string("SELECT ") + kWriteStamp + " AS write_stamp, total_changes() AS changes";
// A touched row with the ids of the rows right before and right after it in
// the list's order. Each is one seek in the (date, sort_index) index: the
// nearest row of its date, else the nearest of the dates beyond (a range
// over both columns at once walks the row's whole date). Rows that share
// its date and sort index are neither: the place among equals is the
// table's to choose, and the check against the kept list fails on them.
const std::string kPlacedSelect = [] {
  std::string select = kSelectColumns;
  select.insert(
      select.rfind(" FROM {table}"),
      kKeyedColumns +
          ", COALESCE((SELECT o.id FROM {table} AS o WHERE o.date = t.date AND o.sort_index < t.sort_index "
          "ORDER BY o.sort_index DESC LIMIT 1), (SELECT o.id FROM {table} AS o WHERE o.date < t.date ORDER BY "
          "o.date DESC, o.sort_index DESC LIMIT 1)) AS before_id, COALESCE((SELECT o.id FROM {table} AS o "
          "WHERE o.date = t.date AND o.sort_index > t.sort_index ORDER BY o.sort_index ASC LIMIT 1), (SELECT "
          "o.id FROM {table} AS o WHERE o.date > t.date ORDER BY o.date ASC, o.sort_index ASC LIMIT 1)) AS "
          "after_id");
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

// Every other task occurs on its own date only (Task::occurs_on).
bool can_recur(const Task& t) { return t.recurrence && t.type && *t.type == "schedule"; }

// The stamped list read straight from the statement: the columns are found
// by name on the first row, and each row becomes a task without a row
// object in between, put straight into its day. A day is made at the size
// of the day before it: days grown from nothing moved every task again and
// again, and a block of the whole table to move them out of once doubled
// the memory each read touched. The list stays ordered while every row can
// have its place found (TaskList::ordered); from the first that cannot, it
// becomes one day of every row as read. The places by id are left to the
// first write that patches the list (TaskList::index_places).
class StampedListReader final : public TaskColumns {
 public:
  void operator()(const core::Row& row) {
    if (!found_) {
      for (std::size_t i = 0; i < kTaskColumnCount; ++i) at_[i] = row.find(kTaskColumnNames[i]);
      sort_index_at_ = row.find("sort_index");
      stamp_ = row.text(row.find("write_stamp")).value_or("");
      if (auto count = row.integer(row.find("row_count")); count && *count > 0)
        row_count_ = static_cast<std::size_t>(*count);
      found_ = true;
    }
    row_ = &row;
    // The id is read once, for its test and for the task.
    id_ = row.text_view(at(TaskColumn::id), repaired_id_);
    const auto sort_index = row.integer(sort_index_at_);
    const bool keyed = ordered_ && id_ && id_->data() != repaired_id_.data() && row.is_text(at(TaskColumn::date)) &&
                       sort_index.has_value();
    TaskList::Entry entry{Task::from_columns(*this), sort_index.value_or(0)};
    ++size_;
    if (ordered_ && !(keyed && follows(entry))) run_as_read();
    if (!ordered_) {
      as_read_.push_back(std::move(entry));
      return;
    }
    if (!day_ || day_->first != entry.task.date) {
      const std::size_t last = day_ ? day_->second.entries.size() : 0;
      day_ = &*days_.emplace_hint(days_.end(), entry.task.date, TaskList::Day{});
      day_->second.entries.reserve(std::max<std::size_t>(last, 4));
    }
    day_->second.entries.push_back(std::move(entry));
  }
  std::optional<std::string> text(TaskColumn c) const override {
    if (c == TaskColumn::id) return id_ ? std::optional<std::string>(*id_) : std::nullopt;
    return row_->text(at(c));
  }
  std::optional<std::int64_t> integer(TaskColumn c) const override { return row_->integer(at(c)); }

  std::shared_ptr<TaskList> list() {
    auto list = std::make_shared<TaskList>();
    list->stamp = std::move(stamp_);
    list->size = size_;
    list->ordered = ordered_;
    if (ordered_) {
      list->days = std::move(days_);
    } else {
      list->days.emplace(std::string(), TaskList::Day{std::move(as_read_), {}});
    }
    for (auto& [date, day] : list->days) {
      for (std::size_t i = 0; i < day.entries.size(); ++i)
        if (can_recur(day.entries[i].task)) day.repeating.push_back(i);
      if (ordered_ && !day.repeating.empty()) list->repeating_days.emplace_hint(list->repeating_days.end(), date);
    }
    return list;
  }

 private:
  int at(TaskColumn c) const { return at_[static_cast<std::size_t>(c)]; }
  // The row comes at or after the one before in (date, sort index) order.
  bool follows(const TaskList::Entry& entry) const {
    if (!day_) return true;
    const auto& last = day_->second.entries.back();
    return last.task.date < entry.task.date ||
           (last.task.date == entry.task.date && last.sort_index <= entry.sort_index);
  }
  // The rows read so far, which came in order, become the start of the one
  // run of every row.
  void run_as_read() {
    ordered_ = false;
    as_read_.reserve(std::max(row_count_, size_));
    for (auto& [date, day] : days_) std::move(day.entries.begin(), day.entries.end(), std::back_inserter(as_read_));
    days_.clear();
    day_ = nullptr;
  }

  bool found_ = false;
  bool ordered_ = true;
  int sort_index_at_ = -1;
  std::array<int, kTaskColumnCount> at_{};
  const core::Row* row_ = nullptr;
  // The row's id as text() gives it. A keyed row's id is the stored bytes
  // themselves, not a repaired copy of ill-formed ones: the view is then of
  // the statement's own bytes, not of repaired_id_.
  std::optional<std::string_view> id_;
  std::string repaired_id_;
  std::string stamp_;  // the first row's; none for an empty table
  std::size_t row_count_ = 0, size_ = 0;
  std::map<std::string, TaskList::Day, std::less<>> days_;
  std::pair<const std::string, TaskList::Day>* day_ = nullptr;  // the last of days_
  std::vector<TaskList::Entry> as_read_;
};

template <class F>
void each_task(const TaskList& list, F f) {
  for (const auto& [date, day] : list.days)
    for (const auto& entry : day.entries) f(entry.task);
}

// The edits of an ordered list that a write's settle makes. Each keeps
// `places`, `days` (no day left empty) and `size` as a fresh read of the
// same rows makes them; the days' recurring positions and `repeating_days`
// are brought up to date by index_day afterwards.
using DayAt = std::map<std::string, TaskList::Day, std::less<>>::iterator;

// The day and the position of the task of `id`; none when the list has no
// such task.
std::optional<std::pair<DayAt, std::size_t>> locate(TaskList& list, const std::string& id) {
  const auto place = list.places.find(id);
  if (place == list.places.end()) return std::nullopt;
  const auto day = list.days.find(place->second.first);
  if (day == list.days.end()) return std::nullopt;
  const auto& entries = day->second.entries;
  const auto by_index = [](const TaskList::Entry& e, std::int64_t s) { return e.sort_index < s; };
  for (auto at = std::lower_bound(entries.begin(), entries.end(), place->second.second, by_index);
       at != entries.end() && at->sort_index == place->second.second; ++at) {
    if (at->task.id == id) return std::pair{day, static_cast<std::size_t>(at - entries.begin())};
  }
  return std::nullopt;
}

// Takes the task of `id` out; the date it stood under, or none when the
// list has no such task.
std::optional<std::string> take_out(TaskList& list, const std::string& id) {
  const auto found = locate(list, id);
  if (!found) return std::nullopt;
  auto [day, at] = *found;
  std::string date = day->first;
  auto& entries = day->second.entries;
  entries.erase(entries.begin() + static_cast<std::ptrdiff_t>(at));
  if (entries.empty()) list.days.erase(day);
  list.places.erase(id);
  --list.size;
  return date;
}

// Puts a task in after the tasks of its date whose sort index is not
// greater; false when the list has a task of that id already.
bool put(TaskList& list, Task task, std::int64_t sort_index) {
  if (!list.places.try_emplace(task.id, task.date, sort_index).second) return false;
  auto& entries = list.days[task.date].entries;
  const auto at = std::upper_bound(entries.begin(), entries.end(), sort_index,
                                   [](std::int64_t s, const TaskList::Entry& e) { return s < e.sort_index; });
  entries.insert(at, TaskList::Entry{std::move(task), sort_index});
  ++list.size;
  return true;
}

// The ids of the tasks right before and right after the task of `id`.
std::optional<std::pair<std::optional<std::string>, std::optional<std::string>>> neighbours(TaskList& list,
                                                                                            const std::string& id) {
  const auto found = locate(list, id);
  if (!found) return std::nullopt;
  const auto [day, at] = *found;
  const auto& entries = day->second.entries;
  std::optional<std::string> before, after;
  if (at > 0)
    before = entries[at - 1].task.id;
  else if (day != list.days.begin())
    before = std::prev(day)->second.entries.back().task.id;
  if (at + 1 < entries.size())
    after = entries[at + 1].task.id;
  else if (std::next(day) != list.days.end())
    after = std::next(day)->second.entries.front().task.id;
  return std::pair{std::move(before), std::move(after)};
}

void index_day(TaskList& list, const std::string& date) {
  const auto day = list.days.find(date);
  if (day != list.days.end()) {
    auto& d = day->second;
    d.repeating.clear();
    for (std::size_t i = 0; i < d.entries.size(); ++i)
      if (can_recur(d.entries[i].task)) d.repeating.push_back(i);
    if (!d.repeating.empty()) {
      list.repeating_days.insert(date);
      return;
    }
  }
  list.repeating_days.erase(date);
}

}  // namespace

// Reply objects are written anew for every reply rather than kept: copying a
// kept object costs as much as writing it, and keeping them would double
// what the list holds in memory.
Json TaskList::all() const {
  Json out = Json::array();
  auto& items = out.get_ref<Json::array_t&>();
  items.reserve(size);
  each_task(*this, [&items](const Task& t) { items.push_back(t.to_json()); });
  return out;
}

bool TaskList::index_places() {
  if (places_indexed) return true;
  places.reserve(size);
  for (const auto& [date, day] : days)
    for (const auto& entry : day.entries)
      if (!places.try_emplace(entry.task.id, date, entry.sort_index).second) return false;
  places_indexed = true;
  return true;
}

std::string TaskList::all_text(std::size_t expected_bytes) const {
  std::string out;
  // Else about what a task with a title, a date and a short description takes.
  out.reserve(std::max(expected_bytes + expected_bytes / 16, 2 + size * 192));
  out += '[';
  each_task(*this, [&out](const Task& t) {
    if (out.size() > 1) out += ',';
    t.append_json_text(out);
  });
  out += ']';
  return out;
}

Json TaskList::for_date(std::string_view day) const {
  Json out = Json::array();
  auto& items = out.get_ref<Json::array_t&>();
  const auto take = [&items, day](const Task& t) {
    if (t.occurs_on(day)) items.push_back(t.to_json());
  };
  if (!ordered) {
    each_task(*this, take);
    return out;
  }
  const auto take_recurring = [&](const std::string& date) {
    const Day& d = days.find(date)->second;
    for (const std::size_t i : d.repeating) take(d.entries[i].task);
  };
  // List order: the recurring tasks of earlier dates, the day's own, then
  // those of later dates (a date written otherwise, "2025-3-5", can still
  // fall on the day).
  auto date = repeating_days.begin();
  for (; date != repeating_days.end() && *date < day; ++date) take_recurring(*date);
  if (const auto own = days.find(day); own != days.end()) {
    for (const auto& entry : own->second.entries) take(entry.task);
  }
  if (date != repeating_days.end() && *date == day) ++date;
  for (; date != repeating_days.end(); ++date) take_recurring(*date);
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
  std::shared_ptr<TaskList> list = reader.list();
  // An empty stamp (an empty table) would match itself forever: such a list
  // answers this request only.
  if (!list->stamp.empty()) list_ = list;
  co_return list;
}

namespace {

// The stamp parts of the one row of kEditStampSql.
bool read_edit_stamp(core::ModuleTransaction& tx, std::string& stamp, std::int64_t& changes) {
  auto read = tx.query(kTasksTable, kEditStampSql);
  if (!read || read->size() != 1) return false;
  const Json& row = read->front();
  auto text = row.find("write_stamp");
  const auto changed = row_count_value(row, "changes");
  if (text == row.end() || !text->is_string() || !changed) return false;
  stamp = text->get<std::string>();
  changes = *changed;
  return !stamp.empty();
}

}  // namespace

void ListEdit::begin(core::ModuleTransaction& tx) { usable_ = read_edit_stamp(tx, stamp_before_, changes_before_); }

void ListEdit::failed(core::ModuleTransaction& tx) {
  std::int64_t changes = 0;
  if (!read_edit_stamp(tx, stamp_failed_, changes)) stamp_failed_.clear();
}

void ListEdit::end(core::ModuleTransaction& tx, std::vector<std::string> ids, std::optional<std::string> date) {
  if (!usable_) return;
  // The kept list knows a task by its id as it reads back, which is not the
  // stored text when that is ill-formed.
  if (!std::all_of(ids.begin(), ids.end(), [](const std::string& id) { return core::valid_utf8(id); })) {
    usable_ = false;
    return;
  }
  const auto take = [this](const std::vector<Json>& rows) {
    for (const Json& row : rows) {
      const auto sort_index = row_integer(row, "sort_index");
      if (row_integer(row, "keyed") != 1 || !sort_index) {
        usable_ = false;
        return;
      }
      rows_.push_back({Task::from_row(row), *sort_index, core::text_or_none(row, "before_id"),
                       core::text_or_none(row, "after_id")});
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
  if (usable_) usable_ = read_edit_stamp(tx, stamp_after_, changes_after_);
}

void TaskCache::settle(ListEdit edit, bool committed) {
  std::shared_ptr<TaskList> list = std::move(list_);
  if (!list || !edit.usable_ || list->stamp != edit.stamp_before_) return;
  std::string& stamp = committed ? edit.stamp_after_ : edit.stamp_failed_;
  if (stamp.empty()) return;
  if (committed) {
    if (!list->ordered) return;
    // A trigger, or anything else the statements did not count, may have
    // changed rows the edit did not read again.
    if (edit.changes_after_ < edit.changes_before_ ||
        static_cast<std::uint64_t>(edit.changes_after_ - edit.changes_before_) != edit.written_)
      return;
  }
  // The list is shared only while a reply is being written from it; then
  // the change goes on a copy.
  if (list.use_count() > 1) list = std::make_shared<TaskList>(*list);
  list->stamp = std::move(stamp);
  // Rolled back, the rows are as they were before the write, and so is the
  // list.
  if (!committed) {
    list_ = std::move(list);
    return;
  }
  // Two tasks of one id: neither can be told apart from the other.
  if (!list->index_places()) return;
  // Each touched task leaves its day and the rows as they now read go in at
  // their places, moving only their own days' tasks.
  std::vector<std::string> dates, placed;
  for (const auto& id : edit.ids_)
    if (auto date = take_out(*list, id)) dates.push_back(std::move(*date));
  for (auto& p : edit.rows_) {
    dates.push_back(p.task.date);
    placed.push_back(p.task.id);
    if (!put(*list, std::move(p.task), p.sort_index)) return;
  }
  // Where the order compared here is not the table's (a place shared with
  // another task, a collation of the table's own), some row's neighbours
  // differ.
  for (std::size_t i = 0; i < placed.size(); ++i)
    if (neighbours(*list, placed[i]) != std::pair{edit.rows_[i].before, edit.rows_[i].after}) return;
  std::sort(dates.begin(), dates.end());
  dates.erase(std::unique(dates.begin(), dates.end()), dates.end());
  for (const auto& date : dates) index_day(*list, date);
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
