#include "core/backup/validate.h"

#include <cstdint>
#include <limits>
#include <string>
#include <unordered_set>
#include <vector>

#include "core/limits.h"
#include "core/password/phc.h"
#include "modules/todo/patch.h"
#include "modules/todo/task.h"

namespace corvane::core::backup {

using nlohmann::json;

namespace {

using limits::kMaxPlainTextBytes;
using limits::kMaxRichTextBytes;
using limits::kMaxShortTextBytes;

struct ColumnLimit {
  std::string_view table;
  std::string_view column;
  std::size_t bytes;
};

// The limits the modules keep on what they store (their create, update and
// import checks). Texts holding JSON lists are held to their elements' limits
// by the content checks below.
constexpr ColumnLimit kColumnLimits[] = {
    {"corvane_notes__folders", "id", kMaxShortTextBytes},
    {"corvane_notes__folders", "name", kMaxShortTextBytes},
    {"corvane_notes__folders", "icon", kMaxShortTextBytes},
    {"corvane_notes__notes", "id", kMaxShortTextBytes},
    {"corvane_notes__notes", "title", kMaxShortTextBytes},
    {"corvane_notes__notes", "content", kMaxRichTextBytes},
    {"corvane_notes__notes", "folder_id", kMaxShortTextBytes},
    {"corvane_notes__notes", "deleted_at", kMaxShortTextBytes},
    {"corvane_notes__notes", "created_at", kMaxShortTextBytes},
    {"corvane_notes__notes", "updated_at", kMaxShortTextBytes},
    {"corvane_notes__notes", "i18n_key", kMaxShortTextBytes},
    {"corvane_notes__notes", "font", kMaxShortTextBytes},
    {"corvane_notes__notes", "size", kMaxShortTextBytes},
    {"corvane_todo__tasks", "id", kMaxShortTextBytes},
    {"corvane_todo__tasks", "title", kMaxShortTextBytes},
    {"corvane_todo__tasks", "priority", kMaxShortTextBytes},
    {"corvane_todo__tasks", "date", kMaxShortTextBytes},
    {"corvane_todo__tasks", "description", kMaxPlainTextBytes},
    {"corvane_todo__tasks", "color", kMaxShortTextBytes},
    {"corvane_todo__tasks", "i18n_key", kMaxShortTextBytes},
    {"corvane_todo__tasks", "task_type", kMaxShortTextBytes},
    {"corvane_todo__tasks", "start_time", kMaxShortTextBytes},
    {"corvane_todo__tasks", "end_time", kMaxShortTextBytes},
    {"corvane_todo__tasks", "text_color", kMaxShortTextBytes},
    {"corvane_todo__tasks", "bg_color", kMaxShortTextBytes},
    {"corvane_todo__tasks", "border_color", kMaxShortTextBytes},
    {"corvane_todo__tasks", "template_id", kMaxShortTextBytes},
    {"corvane_todo__deleted_tasks", "id", kMaxShortTextBytes},
    {"corvane_diary__entries", "id", kMaxShortTextBytes},
    {"corvane_diary__entries", "date", kMaxShortTextBytes},
    {"corvane_diary__entries", "content", kMaxRichTextBytes},
    {"corvane_diary__entries", "mood", kMaxShortTextBytes},
    {"corvane_diary__entries", "i18n_key", kMaxShortTextBytes},
    {"corvane_diary__entries", "font", kMaxShortTextBytes},
    {"corvane_diary__auth", "id", kMaxShortTextBytes},
    {"corvane_pomodoro__settings", "id", kMaxShortTextBytes},
};

using Refusal = std::unexpected<LocatedFinding>;

Refusal finding(std::string text, std::string_view table = {}, std::optional<json> row_id = std::nullopt) {
  return Refusal(LocatedFinding{QivError::migration(std::move(text)), std::string(table), std::move(row_id)});
}

std::expected<std::vector<LiveColumn>, QivError> live_columns(Connection& connection, std::string_view table) {
  // The table names are the program's constants (checked in the shape step).
  auto rows = connection.query_values("PRAGMA table_info(" + std::string(table) + ")", {});
  if (!rows) return std::unexpected(to_qiv_error(rows.error()));
  std::vector<LiveColumn> columns;
  columns.reserve(rows->size());
  for (const auto& r : *rows) {
    LiveColumn c;
    if (r.contains("name") && r["name"].is_string()) c.name = r["name"].get<std::string>();
    if (r.contains("type") && r["type"].is_string()) c.declared_type = r["type"].get<std::string>();
    c.not_null = r.contains("notnull") && r["notnull"].is_number_integer() && r["notnull"].get<std::int64_t>() != 0;
    c.primary_key = r.contains("pk") && r["pk"].is_number_integer() && r["pk"].get<std::int64_t>() != 0;
    c.text_limit = text_limit(table, c.name);
    columns.push_back(std::move(c));
  }
  return columns;
}

using CellKind = Cell::Kind;

bool fits(const Cell& v, const LiveColumn& c) {
  if (v.kind == CellKind::Null) return !c.not_null && !c.primary_key;
  if (c.declared_type == "REAL") {
    return v.kind == CellKind::Integer || v.kind == CellKind::BigUnsigned || v.kind == CellKind::Real;
  }
  if (c.declared_type == "INTEGER") return v.kind == CellKind::Integer;
  return v.kind == CellKind::Text;
}

bool within_limit(const Cell& v, const LiveColumn& c) {
  return v.kind != CellKind::Text || v.text.size() <= c.text_limit;
}

bool is_text(const Cell* v) { return v && v->kind == CellKind::Text; }

const json* member(const json& row, std::string_view key) {
  const auto it = row.find(key);
  return it == row.end() ? nullptr : &*it;
}

// The cell of a JSON value, its text viewed where it lies.
Cell cell_of(const json& v) {
  Cell c;
  c.value = &v;
  switch (v.type()) {
    case json::value_t::null:
      c.kind = CellKind::Null;
      break;
    case json::value_t::number_integer:
      c.kind = CellKind::Integer;
      c.integer = v.get<std::int64_t>();
      break;
    case json::value_t::number_unsigned: {
      const auto u = v.get<std::uint64_t>();
      if (u <= std::uint64_t{std::numeric_limits<std::int64_t>::max()}) {
        c.kind = CellKind::Integer;
        c.integer = static_cast<std::int64_t>(u);
      } else {
        c.kind = CellKind::BigUnsigned;
      }
      break;
    }
    case json::value_t::number_float:
      c.kind = CellKind::Real;
      c.real = v.get<double>();
      break;
    case json::value_t::string:
      c.kind = CellKind::Text;
      c.text = v.get_ref<const std::string&>();
      break;
    default:
      c.kind = CellKind::Other;
  }
  return c;
}

// Parses a whole JSON text; trailing white space is allowed, nothing else.
std::optional<json> parse_text(std::string_view text) {
  json out = json::parse(text.begin(), text.end(), nullptr, false);
  if (out.is_discarded()) return std::nullopt;
  return out;
}

bool is_string_array(const std::optional<json>& v) {
  if (!v || !v->is_array()) return false;
  for (const auto& e : *v)
    if (!e.is_string()) return false;
  return true;
}

bool elements_within(const json& strings, std::size_t limit) {
  for (const auto& e : strings)
    if (e.get_ref<const std::string&>().size() > limit) return false;
  return true;
}

// A stored JSON list of short texts (note tags, completed dates): null when
// `text` is one, `not_a_list` when it is no list of texts, `too_long` when
// one of its texts passes the limit of a short text.
const char* short_text_list_fault(std::string_view text, const char* not_a_list, const char* too_long) {
  const auto list = parse_text(text);
  if (!is_string_array(list)) return not_a_list;
  if (!elements_within(*list, kMaxShortTextBytes)) return too_long;
  return nullptr;
}

bool duration_ok(const Cell* v) { return v && v->kind == CellKind::Integer && v->integer >= 1 && v->integer <= 1440; }

}  // namespace

std::size_t text_limit(std::string_view table, std::string_view column) {
  for (const auto& l : kColumnLimits) {
    if (l.table == table && l.column == column) return l.bytes;
  }
  return limits::kMaxCommandArgsBytes;
}

std::string LocatedFinding::to_string() const {
  std::string out = error.to_string();
  if (table.empty()) return out;
  out += " (" + table;
  if (row_id) {
    // An id is a short text in every row the modules write; one that is not
    // is shown by its start.
    constexpr std::size_t kShown = 64;
    json shown = *row_id;
    const bool cut = shown.is_string() && shown.get_ref<const std::string&>().size() > kShown;
    if (cut) shown = shown.get_ref<const std::string&>().substr(0, kShown);
    out += ", row id " + shown.dump(-1, ' ', false, json::error_handler_t::replace) + (cut ? "…" : "");
  }
  return out + ")";
}

std::expected<ValidatedSnapshot, QivError> validate_snapshot(Connection& connection, const Snapshot& snapshot) {
  auto checked = validate_snapshot_located(connection, snapshot);
  if (!checked) return std::unexpected(std::move(checked.error().error));
  return ValidatedSnapshot(snapshot);
}

json Cell::to_json() const {
  if (value) return *value;
  switch (kind) {
    case Kind::Integer:
      return integer;
    case Kind::Real:
      return real;
    case Kind::Text:
      return std::string(text);
    default:
      return nullptr;
  }
}

int RowChecker::column_of(std::string_view name) const {
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (columns_[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

std::optional<json> RowChecker::id_of(std::span<const Cell> cells, int column) const {
  if (column < 0 || cells[static_cast<std::size_t>(column)].kind == CellKind::Absent) return std::nullopt;
  return cells[static_cast<std::size_t>(column)].to_json();
}

bool RowChecker::begin_table(Connection& connection, std::string_view table) {
  table_ = std::string(table);
  auto columns = live_columns(connection, table);
  if (!columns) {
    shape_ = LocatedFinding{std::move(columns.error()), table_, std::nullopt};
    return false;
  }
  columns_ = std::move(*columns);
  key_ = -1;
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (columns_[i].primary_key) {
      key_ = static_cast<int>(i);
      break;
    }
  }
  id_ = column_of("id");
  first_ = second_ = -1;
  static constexpr std::pair<std::string_view, Kind> kKinds[] = {
      {"corvane_notes__folders", Kind::Folders}, {"corvane_notes__notes", Kind::Notes},
      {"corvane_todo__tasks", Kind::Tasks},      {"corvane_todo__deleted_tasks", Kind::Deleted},
      {"corvane_diary__auth", Kind::Auth},       {"corvane_pomodoro__settings", Kind::Settings},
  };
  kind_ = Kind::Other;
  for (const auto& [name, kind] : kKinds) {
    if (name == table) kind_ = kind;
  }
  switch (kind_) {
    case Kind::Notes:
      first_ = column_of("folder_id");
      second_ = column_of("tags");
      break;
    case Kind::Tasks:
      first_ = column_of("recurrence_json");
      second_ = column_of("completed_dates_json");
      break;
    case Kind::Deleted:
      first_ = column_of("task_json");
      break;
    case Kind::Auth:
      first_ = column_of("password");
      break;
    case Kind::Settings: {
      constexpr std::string_view kDurations[] = {"work_duration", "short_break_duration", "long_break_duration",
                                                 "sessions_until_long_break"};
      for (std::size_t i = 0; i < durations_.size(); ++i) durations_[i] = column_of(kDurations[i]);
      break;
    }
    default:
      break;
  }
  seen_.clear();
  return true;
}

void RowChecker::check_json_row(const json& row) {
  if (shape_) return;
  if (!row.is_object()) {
    shape_ = finding("Invalid backup row", table_).error();
    return;
  }
  const auto key_of_row = [&]() -> std::optional<json> {
    if (key_ < 0) return std::nullopt;
    const json* id = member(row, columns_[static_cast<std::size_t>(key_)].name);
    return id ? std::optional<json>(*id) : std::nullopt;
  };
  if (row.size() != columns_.size()) {
    shape_ = finding("Column mismatch: " + table_, table_, key_of_row()).error();
    return;
  }
  cells_.resize(columns_.size());
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    const json* v = member(row, columns_[i].name);
    if (!v) {
      shape_ = finding("Missing " + table_ + "." + columns_[i].name, table_, key_of_row()).error();
      return;
    }
    cells_[i] = cell_of(*v);
  }
  check_row(cells_);
}

void RowChecker::check_row(std::span<const Cell> cells) {
  if (shape_) return;
  for (std::size_t i = 0; i < columns_.size(); ++i) {
    if (!fits(cells[i], columns_[i]) || !within_limit(cells[i], columns_[i])) {
      shape_ = finding("Invalid " + table_ + "." + columns_[i].name, table_, id_of(cells, key_)).error();
      return;
    }
  }
  if (key_ < 0) {
    shape_ = finding("Missing primary key", table_).error();
    return;
  }
  const Cell& id = cells[static_cast<std::size_t>(key_)];
  if (id.kind != CellKind::Text || id.text.empty()) {
    shape_ = finding("Missing row id", table_, id.to_json()).error();
    return;
  }
  if (!seen_.emplace(id.text).second) {
    shape_ = finding("Duplicate row id", table_, id.to_json()).error();
    return;
  }
  check_content(cells);
}

void RowChecker::check_content(std::span<const Cell> cells) {
  const auto at = [&](int column) -> const Cell* {
    return column < 0 ? nullptr : &cells[static_cast<std::size_t>(column)];
  };
  const Cell* id = at(id_);
  switch (kind_) {
    case Kind::Auth: {
      // The diary password row.
      ++auth_rows_;
      if (auth_) return;
      if (!is_text(id) || id->text != "main") {
        auth_ = finding("Invalid diary authentication record", table_, id_of(cells, id_)).error();
        return;
      }
      if (const Cell* password = at(first_); is_text(password)) {
        // Only a hash the diary can check within bounded costs is taken.
        const std::string text(password->text);
        if (!password::looks_like_hash(text) || !password::parse_phc(text)) {
          auth_ = finding("Native backups must contain a password hash", table_, id->to_json()).error();
        }
      }
      return;
    }
    case Kind::Notes: {
      // Note folders. Once the rows fit their columns every folder id is a
      // text and every note's folder_id a text or null, so comparing texts
      // is comparing the values.
      if (!folders_) {
        const Cell* folder = at(first_);
        if (folder && folder->kind != CellKind::Null &&
            !(is_text(folder) && folder_ids_.contains(std::string(folder->text)))) {
          folders_ = finding("Missing note folder", table_, id_of(cells, id_)).error();
        }
      }
      // Note tags.
      if (!tags_) {
        const Cell* tags = at(second_);
        const char* fault = !is_text(tags) ? "Invalid note tags"
                                           : short_text_list_fault(tags->text, "Invalid note tags",
                                                                   "Invalid corvane_notes__notes.tags");
        if (fault) tags_ = finding(fault, table_, id_of(cells, id_)).error();
      }
      return;
    }
    case Kind::Tasks: {
      // Task texts.
      if (tasks_) return;
      if (const Cell* r = at(first_); is_text(r)) {
        auto recurrence = modules::todo::Recurrence::from_json_string(r->text);
        if (!recurrence) {
          tasks_ = finding("Invalid recurrence", table_, id_of(cells, id_)).error();
          return;
        }
        if (recurrence->until && recurrence->until->size() > kMaxShortTextBytes) {
          tasks_ = finding("Invalid corvane_todo__tasks.recurrence_json", table_, id_of(cells, id_)).error();
          return;
        }
      }
      if (const Cell* d = at(second_); is_text(d)) {
        if (const char* fault = short_text_list_fault(d->text, "Invalid completed dates",
                                                      "Invalid corvane_todo__tasks.completed_dates_json")) {
          tasks_ = finding(fault, table_, id_of(cells, id_)).error();
        }
      }
      return;
    }
    case Kind::Deleted: {
      // A deleted task comes back through undo as the module reads it, so it
      // is held to the limits of a task; one that does not read is set aside
      // by the module and only bounded by its size here.
      if (tasks_) return;
      const Cell* text = at(first_);
      if (!is_text(text)) return;
      auto task = modules::todo::Task::from_json_string(text->text);
      if (task && modules::todo::oversized_field(*task)) {
        tasks_ = finding("Invalid corvane_todo__deleted_tasks.task_json", table_, id_of(cells, id_)).error();
      }
      return;
    }
    case Kind::Settings: {
      // Pomodoro settings.
      ++settings_rows_;
      if (settings_) return;
      bool ok = is_text(id) && id->text == "main";
      for (const int column : durations_) ok = ok && duration_ok(at(column));
      if (!ok) settings_ = finding("Invalid timer duration", table_, id_of(cells, id_)).error();
      return;
    }
    default:
      return;
  }
}

void RowChecker::end_table() {
  if (kind_ == Kind::Folders) folder_ids_ = std::move(seen_);
  seen_.clear();
}

std::expected<void, LocatedFinding> RowChecker::result() && {
  // The checks in the order they are made: the rows against the live
  // tables, the diary password row, note folders, task texts, note tags and
  // the timer settings.
  if (shape_) return Refusal(std::move(*shape_));
  if (auth_rows_ > 1) return finding("Invalid diary authentication record", "corvane_diary__auth");
  if (auth_) return Refusal(std::move(*auth_));
  if (folders_) return Refusal(std::move(*folders_));
  if (tasks_) return Refusal(std::move(*tasks_));
  if (tags_) return Refusal(std::move(*tags_));
  if (settings_rows_ > 1) return finding("Invalid timer settings", "corvane_pomodoro__settings");
  if (settings_) return Refusal(std::move(*settings_));
  return {};
}

std::expected<void, LocatedFinding> validate_snapshot_located(Connection& connection, const Snapshot& snapshot) {
  if (snapshot.schema != kSnapshotSchema || snapshot.tables.size() != kBackupTables.size()) {
    return finding("Unsupported or incomplete backup");
  }
  for (const auto table : kBackupTables) {
    if (!snapshot.tables.contains(std::string(table))) return finding("Unsupported or incomplete backup");
  }
  RowChecker checker;
  for (const auto table : kBackupTables) {
    if (!checker.begin_table(connection, table)) break;
    for (const auto& row : snapshot.tables.find(std::string(table))->second) {
      checker.check_json_row(row);
      if (checker.settled()) break;
    }
    if (checker.settled()) break;
    checker.end_table();
  }
  return std::move(checker).result();
}

}  // namespace corvane::core::backup
