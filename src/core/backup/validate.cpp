#include "core/backup/validate.h"

#include <charconv>
#include <cstdint>
#include <limits>
#include <set>
#include <string>
#include <vector>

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

// ------------------------------------------------------------------ PHC

bool is_b64(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

bool b64_field(std::string_view s, std::size_t min_bytes, std::size_t max_bytes) {
  if (s.empty() || s.size() % 4 == 1) return false;
  for (char c : s)
    if (!is_b64(c)) return false;
  const std::size_t bytes = s.size() * 3 / 4;
  return bytes >= min_bytes && bytes <= max_bytes;
}

std::optional<std::uint64_t> decimal(std::string_view s) {
  if (s.empty() || s.size() > 10 || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  std::uint64_t v = 0;
  const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc{} || p != s.data() + s.size()) return std::nullopt;
  return v;
}

std::vector<std::string_view> split(std::string_view s, char sep) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i <= s.size(); ++i) {
    if (i == s.size() || s[i] == sep) {
      parts.push_back(s.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// The bounds: far above the program's own cost (m=19456, t=2, p=1) and
// older common settings, far below what would stall an unlock.
constexpr std::uint64_t kMaxMemoryKib = 1024 * 1024;
constexpr std::uint64_t kMaxPasses = 32;
constexpr std::uint64_t kMaxLanes = 64;

}  // namespace

bool is_acceptable_phc(std::string_view text) {
  if (text.size() > 512 || text.empty() || text[0] != '$') return false;
  auto parts = split(text.substr(1), '$');
  if (parts.size() != 5 && parts.size() != 4) return false;
  std::size_t k = 0;
  const auto alg = parts[k++];
  if (alg != "argon2id" && alg != "argon2i" && alg != "argon2d") return false;
  if (parts.size() == 5) {
    const auto v = parts[k++];
    if (v != "v=19" && v != "v=16") return false;
  }
  const auto params = split(parts[k++], ',');
  if (params.size() != 3) return false;
  std::optional<std::uint64_t> m, t, p;
  const char* names = "mtp";
  for (std::size_t i = 0; i < 3; ++i) {
    const auto kv = params[i];
    if (kv.size() < 3 || kv[0] != names[i] || kv[1] != '=') return false;
    auto n = decimal(kv.substr(2));
    if (!n) return false;
    (i == 0 ? m : i == 1 ? t : p) = n;
  }
  if (*p < 1 || *p > kMaxLanes || *t < 1 || *t > kMaxPasses || *m < 8 * *p || *m > kMaxMemoryKib) return false;
  return b64_field(parts[k], 8, 64) && b64_field(parts[k + 1], 4, 64);
}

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
      if (text.size() < 7 || !text.starts_with("$argon2") || !is_acceptable_phc(text)) {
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
