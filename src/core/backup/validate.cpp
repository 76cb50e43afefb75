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

struct LiveColumn {
  std::string name;
  std::string declared_type;
  bool not_null = false;
  bool primary_key = false;
  std::size_t text_limit = 0;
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

bool fits(const json& v, const LiveColumn& c) {
  if (v.is_null()) return !c.not_null && !c.primary_key;
  if (c.declared_type == "REAL") return v.is_number();
  if (c.declared_type == "INTEGER") {
    if (v.is_number_unsigned())
      return v.get<std::uint64_t>() <= std::uint64_t{std::numeric_limits<std::int64_t>::max()};
    return v.is_number_integer();
  }
  return v.is_string();
}

bool within_limit(const json& v, const LiveColumn& c) {
  return !v.is_string() || v.get_ref<const std::string&>().size() <= c.text_limit;
}

const json* member(const json& row, std::string_view key) {
  const auto it = row.find(key);
  return it == row.end() ? nullptr : &*it;
}

// The row's primary-key value, to name the row in a finding.
std::optional<json> id_of(const json& row, std::string_view key) {
  const json* id = row.is_object() ? member(row, key) : nullptr;
  return id ? std::optional<json>(*id) : std::nullopt;
}

std::optional<json> id_of(const json& row, const LiveColumn* key) { return key ? id_of(row, key->name) : std::nullopt; }

// Parses a whole JSON text; trailing white space is allowed, nothing else.
std::optional<json> parse_text(const std::string& text) {
  json out = json::parse(text, nullptr, false);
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

bool duration_ok(const json* v) {
  if (!v || !v->is_number_integer()) return false;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>() >= 1 && v->get<std::uint64_t>() <= 1440;
  const auto n = v->get<std::int64_t>();
  return n >= 1 && n <= 1440;
}

const std::string& text_of(const json& v) { return v.get_ref<const std::string&>(); }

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

std::expected<void, QivError> validate_snapshot(Connection& connection, const Snapshot& snapshot) {
  auto checked = validate_snapshot_located(connection, snapshot);
  if (!checked) return std::unexpected(std::move(checked.error().error));
  return {};
}

std::expected<void, LocatedFinding> validate_snapshot_located(Connection& connection, const Snapshot& snapshot) {
  // 1. Shape.
  if (snapshot.schema != kSnapshotSchema || snapshot.tables.size() != kBackupTables.size()) {
    return finding("Unsupported or incomplete backup");
  }
  for (const auto table : kBackupTables) {
    if (!snapshot.tables.contains(std::string(table))) return finding("Unsupported or incomplete backup");
  }
  const auto rows_of = [&](std::string_view table) -> const std::vector<json>& {
    return snapshot.tables.find(std::string(table))->second;
  };

  // 2. Rows against the live tables.
  for (const auto table : kBackupTables) {
    auto columns = live_columns(connection, table);
    if (!columns) return Refusal(LocatedFinding{std::move(columns.error()), std::string(table), std::nullopt});
    const std::string name(table);
    const LiveColumn* key = nullptr;
    for (const auto& c : *columns) {
      if (c.primary_key) {
        key = &c;
        break;
      }
    }
    // The rows outlive the set, so it can hold views of their id texts.
    std::unordered_set<std::string_view> seen;
    seen.reserve(rows_of(table).size());
    for (const auto& row : rows_of(table)) {
      if (!row.is_object()) return finding("Invalid backup row", name);
      if (row.size() != columns->size()) return finding("Column mismatch: " + name, name, id_of(row, key));
      for (const auto& c : *columns) {
        const json* v = member(row, c.name);
        if (!v) return finding("Missing " + name + "." + c.name, name, id_of(row, key));
        if (!fits(*v, c) || !within_limit(*v, c))
          return finding("Invalid " + name + "." + c.name, name, id_of(row, key));
      }
      if (!key) return finding("Missing primary key", name);
      const json& id = row[key->name];
      if (!id.is_string() || text_of(id).empty()) return finding("Missing row id", name, id);
      if (!seen.insert(text_of(id)).second) return finding("Duplicate row id", name, id);
    }
  }

  // 3. The diary password row.
  constexpr std::string_view kAuth = "corvane_diary__auth";
  const auto& auth = rows_of(kAuth);
  if (auth.size() > 1) return finding("Invalid diary authentication record", kAuth);
  for (const auto& row : auth) {
    const json* id = member(row, "id");
    if (!id || *id != "main") return finding("Invalid diary authentication record", kAuth, id_of(row, "id"));
    const json* password = member(row, "password");
    if (password && password->is_string()) {
      const auto& text = text_of(*password);
      // Only a hash the diary can check within bounded costs is taken.
      if (!password::looks_like_hash(text) || !password::parse_phc(text)) {
        return finding("Native backups must contain a password hash", kAuth, *id);
      }
    }
  }

  // 4. Note folders. Step 2 made every folder id a text and every note's
  // folder_id a text or null, so comparing texts is comparing the values.
  constexpr std::string_view kNotes = "corvane_notes__notes";
  std::unordered_set<std::string_view> folder_ids;
  for (const auto& row : rows_of("corvane_notes__folders")) {
    if (const json* id = member(row, "id"); id && id->is_string()) folder_ids.insert(text_of(*id));
  }
  for (const auto& row : rows_of(kNotes)) {
    const json* folder = member(row, "folder_id");
    if (folder && !folder->is_null() && !(folder->is_string() && folder_ids.contains(text_of(*folder)))) {
      return finding("Missing note folder", kNotes, id_of(row, "id"));
    }
  }

  // 5. Task texts.
  constexpr std::string_view kTasks = "corvane_todo__tasks";
  for (const auto& row : rows_of(kTasks)) {
    if (const json* r = member(row, "recurrence_json"); r && r->is_string()) {
      auto recurrence = modules::todo::Recurrence::from_json_string(text_of(*r));
      if (!recurrence) return finding("Invalid recurrence", kTasks, id_of(row, "id"));
      if (recurrence->until && recurrence->until->size() > kMaxShortTextBytes) {
        return finding("Invalid corvane_todo__tasks.recurrence_json", kTasks, id_of(row, "id"));
      }
    }
    if (const json* d = member(row, "completed_dates_json"); d && d->is_string()) {
      auto dates = parse_text(text_of(*d));
      if (!is_string_array(dates)) return finding("Invalid completed dates", kTasks, id_of(row, "id"));
      if (!elements_within(*dates, kMaxShortTextBytes)) {
        return finding("Invalid corvane_todo__tasks.completed_dates_json", kTasks, id_of(row, "id"));
      }
    }
  }
  // A deleted task comes back through undo as the module reads it, so it is
  // held to the limits of a task; one that does not read is set aside by the
  // module and only bounded by its size here.
  constexpr std::string_view kDeleted = "corvane_todo__deleted_tasks";
  for (const auto& row : rows_of(kDeleted)) {
    const json* text = member(row, "task_json");
    if (!text || !text->is_string()) continue;
    auto task = modules::todo::Task::from_json_string(text_of(*text));
    if (task && modules::todo::oversized_field(*task)) {
      return finding("Invalid corvane_todo__deleted_tasks.task_json", kDeleted, id_of(row, "id"));
    }
  }

  // 6. Note tags.
  for (const auto& row : rows_of(kNotes)) {
    const json* tags = member(row, "tags");
    if (!tags || !tags->is_string()) return finding("Invalid note tags", kNotes, id_of(row, "id"));
    auto list = parse_text(text_of(*tags));
    if (!is_string_array(list)) return finding("Invalid note tags", kNotes, id_of(row, "id"));
    if (!elements_within(*list, kMaxShortTextBytes)) {
      return finding("Invalid corvane_notes__notes.tags", kNotes, id_of(row, "id"));
    }
  }

  // 7. Pomodoro settings.
  constexpr std::string_view kSettings = "corvane_pomodoro__settings";
  const auto& settings = rows_of(kSettings);
  if (settings.size() > 1) return finding("Invalid timer settings", kSettings);
  for (const auto& row : settings) {
    const json* id = member(row, "id");
    bool ok = id && *id == "main";
    for (const char* k :
         {"work_duration", "short_break_duration", "long_break_duration", "sessions_until_long_break"}) {
      ok = ok && duration_ok(member(row, k));
    }
    if (!ok) return finding("Invalid timer duration", kSettings, id_of(row, "id"));
  }
  return {};
}

}  // namespace corvane::core::backup
