#include "core/backup/validate.h"

#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "core/password/phc.h"
#include "modules/todo/task.h"

namespace corvane::core::backup {

using nlohmann::json;

namespace {

struct LiveColumn {
  std::string name;
  std::string declared_type;
  bool not_null = false;
  bool primary_key = false;
};

std::unexpected<QivError> finding(std::string text) { return std::unexpected(QivError::migration(std::move(text))); }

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

const json* member(const json& row, std::string_view key) {
  const auto it = row.find(key);
  return it == row.end() ? nullptr : &*it;
}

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

bool duration_ok(const json* v) {
  if (!v || !v->is_number_integer()) return false;
  if (v->is_number_unsigned()) return v->get<std::uint64_t>() >= 1 && v->get<std::uint64_t>() <= 1440;
  const auto n = v->get<std::int64_t>();
  return n >= 1 && n <= 1440;
}

}  // namespace

std::expected<void, QivError> validate_snapshot(Connection& connection, const Snapshot& snapshot) {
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
    if (!columns) return std::unexpected(columns.error());
    const std::string name(table);
    const LiveColumn* key = nullptr;
    for (const auto& c : *columns) {
      if (c.primary_key) {
        key = &c;
        break;
      }
    }
    std::set<std::string> seen;
    for (const auto& row : rows_of(table)) {
      if (!row.is_object()) return finding("Invalid backup row");
      if (row.size() != columns->size()) return finding("Column mismatch: " + name);
      for (const auto& c : *columns) {
        const json* v = member(row, c.name);
        if (!v) return finding("Missing " + name + "." + c.name);
        if (!fits(*v, c)) return finding("Invalid " + name + "." + c.name);
      }
      if (!key) return finding("Missing primary key");
      const json& id = row[key->name];
      if (!id.is_string() || id.get_ref<const std::string&>().empty()) return finding("Missing row id");
      if (!seen.insert(id.get<std::string>()).second) return finding("Duplicate row id");
    }
  }

  // 3. The diary password row.
  const auto& auth = rows_of("corvane_diary__auth");
  if (auth.size() > 1) return finding("Invalid diary authentication record");
  for (const auto& row : auth) {
    const json* id = member(row, "id");
    if (!id || *id != "main") return finding("Invalid diary authentication record");
    const json* password = member(row, "password");
    if (password && password->is_string()) {
      const auto& text = password->get_ref<const std::string&>();
      // Only a hash the diary can check within bounded costs is taken.
      if (!password::looks_like_hash(text) || !password::parse_phc(text)) {
        return finding("Native backups must contain a password hash");
      }
    }
  }

  // 4. Note folders.
  std::vector<json> folder_ids;
  for (const auto& row : rows_of("corvane_notes__folders")) {
    if (const json* id = member(row, "id")) folder_ids.push_back(*id);
  }
  std::set<json> folder_set(folder_ids.begin(), folder_ids.end());
  for (const auto& row : rows_of("corvane_notes__notes")) {
    const json* folder = member(row, "folder_id");
    if (folder && !folder->is_null() && !folder_set.contains(*folder)) return finding("Missing note folder");
  }

  // 5. Task texts.
  for (const auto& row : rows_of("corvane_todo__tasks")) {
    if (const json* r = member(row, "recurrence_json"); r && r->is_string()) {
      if (!modules::todo::Recurrence::from_json_string(r->get_ref<const std::string&>())) {
        return finding("Invalid recurrence");
      }
    }
    if (const json* d = member(row, "completed_dates_json"); d && d->is_string()) {
      if (!is_string_array(parse_text(d->get<std::string>()))) return finding("Invalid completed dates");
    }
  }

  // 6. Note tags.
  for (const auto& row : rows_of("corvane_notes__notes")) {
    const json* tags = member(row, "tags");
    if (!tags || !tags->is_string() || !is_string_array(parse_text(tags->get<std::string>()))) {
      return finding("Invalid note tags");
    }
  }

  // 7. Pomodoro settings.
  const auto& settings = rows_of("corvane_pomodoro__settings");
  if (settings.size() > 1) return finding("Invalid timer settings");
  for (const auto& row : settings) {
    const json* id = member(row, "id");
    bool ok = id && *id == "main";
    for (const char* k :
         {"work_duration", "short_break_duration", "long_break_duration", "sessions_until_long_break"}) {
      ok = ok && duration_ok(member(row, k));
    }
    if (!ok) return finding("Invalid timer duration");
  }
  return {};
}

}  // namespace corvane::core::backup
