#include "core/backup/document.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <span>
#include <vector>

#include "core/allocator.h"
#include "core/backup/validate.h"
#include "core/json_input.h"
#include "core/json_text.h"
#include "core/limits.h"
#include "core/qiv/sql_value.h"

namespace corvane::core::backup {

using nlohmann::json;

namespace {

// Integers up to 2^53 are doubles exactly; beyond it the page holds the
// nearest double.
constexpr std::int64_t kExactInteger = std::int64_t{1} << 53;

void append_number(std::string& out, const json& v) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(kExactInteger)) return append_json_integer(out, static_cast<std::int64_t>(u));
    out += page_number_text(static_cast<double>(u));
  } else if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if (i <= kExactInteger && i >= -kExactInteger) return append_json_integer(out, i);
    out += page_number_text(static_cast<double>(i));
  } else {
    out += page_number_text(v.get<double>());
  }
}

void newline(std::string& out, int depth) {
  out += '\n';
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

// One value at `depth` levels of indentation, as JSON.stringify(v, null, 2).
void append_value(std::string& out, const json& v, int depth) {
  switch (v.type()) {
    case json::value_t::object: {
      if (v.empty()) {
        out += "{}";
        return;
      }
      out += '{';
      bool first = true;
      for (const auto& [key, member] : v.items()) {
        if (!first) out += ',';
        first = false;
        newline(out, depth + 1);
        append_json_string(out, key);
        out += ": ";
        append_value(out, member, depth + 1);
      }
      newline(out, depth);
      out += '}';
      return;
    }
    case json::value_t::array: {
      if (v.empty()) {
        out += "[]";
        return;
      }
      out += '[';
      bool first = true;
      for (const auto& element : v) {
        if (!first) out += ',';
        first = false;
        newline(out, depth + 1);
        append_value(out, element, depth + 1);
      }
      newline(out, depth);
      out += ']';
      return;
    }
    case json::value_t::string:
      return append_json_string(out, v.get_ref<const std::string&>());
    case json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      return;
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      return append_number(out, v);
    default:
      out += "null";
  }
}

// A member of the head, left out when the head lacks it (as the page leaves
// out an undefined one).
void append_member(std::string& out, const json& head, std::string_view key) {
  const auto it = head.find(key);
  if (it == head.end()) return;
  out += ",\n  ";
  append_json_string(out, std::string(key));
  out += ": ";
  append_value(out, *it, 1);
}

// What a page reader takes for true: anything but null, false, zero and "".
bool page_truthy(const json& v) {
  switch (v.type()) {
    case json::value_t::null:
    case json::value_t::discarded:
      return false;
    case json::value_t::boolean:
      return v.get<bool>();
    case json::value_t::number_integer:
    case json::value_t::number_unsigned:
    case json::value_t::number_float:
      return v.get<double>() != 0;
    case json::value_t::string:
      return !v.get_ref<const std::string&>().empty();
    default:
      return true;
  }
}

}  // namespace

std::string page_number_text(double value) {
  if (!std::isfinite(value)) return "null";
  if (value == 0) return "0";
  char buf[40];
  const auto end = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific).ptr;
  // "-d.ddde+xx": the shortest digits that read back as the value, and where the point goes.
  std::string_view text(buf, static_cast<std::size_t>(end - buf));
  const bool negative = text.front() == '-';
  if (negative) text.remove_prefix(1);
  const auto e = text.find('e');
  std::string digits;
  for (const char c : text.substr(0, e)) {
    if (c != '.') digits += c;
  }
  const int k = static_cast<int>(digits.size());
  const int n = std::atoi(std::string(text.substr(e + 1)).c_str()) + 1;
  std::string out = negative ? "-" : "";
  if (k <= n && n <= 21) {
    out += digits;
    out.append(static_cast<std::size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    out += digits.substr(0, static_cast<std::size_t>(n));
    out += '.';
    out += digits.substr(static_cast<std::size_t>(n));
  } else if (-6 < n && n <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-n), '0');
    out += digits;
  } else {
    out += digits[0];
    if (k > 1) {
      out += '.';
      out += digits.substr(1);
    }
    out += n - 1 < 0 ? "e-" : "e+";
    out += std::to_string(std::abs(n - 1));
  }
  return out;
}

namespace {

// Everything before the tables' own text.
void begin_document(std::string& out, const json& head, std::uint32_t schema) {
  out += "{\n  \"format\": \"corvane-backup\",\n  \"formatVersion\": 1";
  for (const std::string_view key : {"version", "exportDate"}) append_member(out, head, key);
  out += ",\n  \"database\": {\n    \"schema\": ";
  append_json_integer(out, schema);
  out += ",\n    \"tables\": ";
}

// Everything after them.
void end_document(std::string& out, const json& head) {
  out += "\n  }";
  append_member(out, head, "settings");
  out += "\n}";
}

// How the rows are written: as the backup file holds them (indented, numbers
// as the page writes them), or as the snapshot's compact JSON text (numbers as
// the library writes them), which is what the program's reply to the page
// carries.
enum class Layout : std::uint8_t { File, Compact };

// A table's rows read from the statement straight into the text, as the
// row objects the connection would read are written in that layout: members
// in byte order of the column names, each value as the connection converts it.
class TableText {
 public:
  explicit TableText(Layout layout) : layout_(layout) {}

  Layout layout() const noexcept { return layout_; }

  // False when the statement's columns are not the live columns the checker
  // read, in their order.
  bool start(sqlite3_stmt* stmt, const std::vector<LiveColumn>& columns) {
    const int count = sqlite3_column_count(stmt);
    if (count <= 0 || static_cast<std::size_t>(count) != columns.size()) return false;
    for (int i = 0; i < count; ++i) {
      const char* name = sqlite3_column_name(stmt, i);
      if (!name || columns[static_cast<std::size_t>(i)].name != name) return false;
    }
    order_.resize(columns.size());
    for (std::size_t i = 0; i < order_.size(); ++i) order_[i] = static_cast<int>(i);
    std::sort(order_.begin(), order_.end(), [&](int a, int b) {
      return columns[static_cast<std::size_t>(a)].name < columns[static_cast<std::size_t>(b)].name;
    });
    keys_.clear();
    const bool file = layout_ == Layout::File;
    for (std::size_t k = 0; k < order_.size(); ++k) {
      std::string key = k == 0 ? "" : ",";
      if (file) key += "\n          ";
      append_json_string(key, columns[static_cast<std::size_t>(order_[k])].name);
      key += file ? ": " : ":";
      keys_.push_back(std::move(key));
    }
    cells_.assign(columns.size(), Cell{});
    scratch_.resize(columns.size());
    return true;
  }

  // The current row's cells, as the checks see them.
  std::span<const Cell> read(sqlite3_stmt* stmt) {
    for (std::size_t i = 0; i < cells_.size(); ++i) {
      const int column = static_cast<int>(i);
      Cell& cell = cells_[i];
      cell = Cell{};
      switch (sqlite3_column_type(stmt, column)) {
        case SQLITE_INTEGER:
          cell.kind = Cell::Kind::Integer;
          cell.integer = static_cast<std::int64_t>(sqlite3_column_int64(stmt, column));
          break;
        case SQLITE_FLOAT:
          cell.real = sqlite3_column_double(stmt, column);
          cell.kind = std::isfinite(cell.real) ? Cell::Kind::Real : Cell::Kind::Null;
          break;
        case SQLITE_TEXT: {
          const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(stmt, column));
          const std::string_view text(p ? p : "", static_cast<std::size_t>(sqlite3_column_bytes(stmt, column)));
          cell.kind = Cell::Kind::Text;
          if (valid_utf8(text)) {
            cell.text = text;
          } else {
            scratch_[i] = sanitize_utf8(text);
            cell.text = scratch_[i];
          }
          break;
        }
        case SQLITE_BLOB: {
          const auto* p = static_cast<const unsigned char*>(sqlite3_column_blob(stmt, column));
          const auto n = static_cast<std::size_t>(sqlite3_column_bytes(stmt, column));
          static constexpr char kHex[] = "0123456789abcdef";
          std::string& hex = scratch_[i];
          hex.clear();
          for (std::size_t k = 0; k < n; ++k) {
            hex += kHex[p[k] >> 4];
            hex += kHex[p[k] & 0xF];
          }
          cell.kind = Cell::Kind::Text;
          cell.text = hex;
          break;
        }
        default:
          cell.kind = Cell::Kind::Null;
      }
    }
    return cells_;
  }

  // The row read last, as one element of the table's array.
  void write(std::string& out, bool first) const {
    const bool file = layout_ == Layout::File;
    if (!first) out += ',';
    out += file ? "\n        {" : "{";
    for (std::size_t k = 0; k < order_.size(); ++k) {
      out += keys_[k];
      const Cell& cell = cells_[static_cast<std::size_t>(order_[k])];
      switch (cell.kind) {
        case Cell::Kind::Integer:
          if (!file || (cell.integer <= kExactInteger && cell.integer >= -kExactInteger)) {
            append_json_integer(out, cell.integer);
          } else {
            out += page_number_text(static_cast<double>(cell.integer));
          }
          break;
        case Cell::Kind::Real:
          // The library's own text for a double: rare in these tables.
          out += file ? page_number_text(cell.real) : json(cell.real).dump();
          break;
        case Cell::Kind::Text:
          append_json_valid_string(out, cell.text);
          break;
        default:
          out += "null";
      }
    }
    out += file ? "\n        }" : "}";
  }

 private:
  Layout layout_;
  std::vector<int> order_;         // column positions in byte order of their names
  std::vector<std::string> keys_;  // what goes before each value, in that order
  std::vector<Cell> cells_;
  std::vector<std::string> scratch_;  // a column's text when it is not the statement's own
};

struct Statement {
  sqlite3_stmt* stmt = nullptr;
  ~Statement() { sqlite3_finalize(stmt); }
};

// One table's text, or false when it cannot be written that way or a row is
// refused.
bool append_table(Connection& connection, std::string_view table, RowChecker& checker, TableText& text,
                  std::string& out) {
  if (!checker.begin_table(connection, table)) return false;
  // The names are the program's own constants, never outside text; the order
  // is the one read_snapshot reads in.
  const std::string sql = "SELECT * FROM " + std::string(table) + " ORDER BY 1";
  Statement st;
  if (sqlite3_prepare_v2(connection.raw(), sql.c_str(), static_cast<int>(sql.size()), &st.stmt, nullptr) != SQLITE_OK ||
      !st.stmt || !text.start(st.stmt, checker.columns())) {
    return false;
  }
  const std::size_t open = out.size();
  out += '[';
  bool first = true;
  for (;;) {
    const int rc = sqlite3_step(st.stmt);
    if (rc == SQLITE_DONE) break;
    if (rc != SQLITE_ROW) return false;
    checker.check_row(text.read(st.stmt));
    if (checker.settled()) return false;
    text.write(out, first);
    first = false;
  }
  if (first) {
    out.resize(open);
    out += "[]";
  } else {
    out += text.layout() == Layout::File ? "\n      ]" : "]";
  }
  checker.end_table();
  return true;
}

// Room for the whole text, so it is never copied to grow: the file's text
// repeats every column name in every row, indented, and takes up to about
// three times the database's pages. Room never written to costs no memory.
std::size_t size_hint(Connection& connection) {
  auto pages = connection.query_values("PRAGMA page_count", {});
  auto size = connection.query_values("PRAGMA page_size", {});
  std::size_t bytes = 0;
  if (pages && size && !pages->empty() && !size->empty()) {
    const auto count = pages->front().value("page_count", std::int64_t{0});
    const auto each = size->front().value("page_size", std::int64_t{0});
    if (count > 0 && each > 0) bytes = static_cast<std::size_t>(count) * static_cast<std::size_t>(each);
  }
  return 4 * bytes + 64 * 1024;
}

// The snapshot's "tables" object read from the rows, or false when a table
// cannot be written that way or a row is refused.
bool append_checked_tables(Connection& connection, Layout layout, std::string& out) {
  // Both texts hold the tables in byte order of their names. Read in that
  // order, the folders still come before the notes that name them, so every
  // check can be made as the rows go by; only which finding comes first
  // depends on the order, and a refusal is left to the snapshot's own read.
  std::array<std::string_view, kBackupTables.size()> tables = kBackupTables;
  std::sort(tables.begin(), tables.end());
  const bool file = layout == Layout::File;
  RowChecker checker;
  TableText text(layout);
  out += '{';
  for (std::size_t i = 0; i < tables.size(); ++i) {
    if (i) out += ',';
    if (file) out += "\n      ";
    append_json_string(out, tables[i]);
    out += file ? ": " : ":";
    if (!append_table(connection, tables[i], checker, text, out)) return false;
  }
  out += file ? "\n    }" : "}";
  return static_cast<bool>(std::move(checker).result());
}

}  // namespace

std::string backup_file_text(const json& head, Snapshot&& snapshot) {
  std::size_t size = 4096;
  for (const auto& [name, rows] : snapshot.tables) size += rows.size() * 256;
  std::string out;
  core::reserve_long_text(out, size);
  begin_document(out, head, snapshot.schema);
  if (snapshot.tables.empty()) {
    out += "{}";
  } else {
    out += '{';
    bool first_table = true;
    for (auto& [name, rows] : snapshot.tables) {
      if (!first_table) out += ',';
      first_table = false;
      out += "\n      ";
      append_json_string(out, name);
      out += ": ";
      if (rows.empty()) {
        out += "[]";
        continue;
      }
      out += '[';
      for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i) out += ',';
        newline(out, 4);
        append_value(out, rows[i], 4);
        rows[i] = json();
      }
      rows = {};
      out += "\n      ]";
    }
    out += "\n    }";
  }
  end_document(out, head);
  snapshot.tables.clear();
  return out;
}

std::optional<std::string> checked_backup_file_text(Connection& connection, const json& head) {
  std::string out;
  core::reserve_long_text(out, size_hint(connection));
  begin_document(out, head, kSnapshotSchema);
  if (!append_checked_tables(connection, Layout::File, out)) return std::nullopt;
  end_document(out, head);
  return out;
}

std::optional<std::string> checked_snapshot_text(Connection& connection) {
  std::string out;
  core::reserve_long_text(out, size_hint(connection));
  out += "{\"schema\":";
  append_json_integer(out, kSnapshotSchema);
  out += ",\"tables\":";
  if (!append_checked_tables(connection, Layout::Compact, out)) return std::nullopt;
  out += '}';
  return out;
}

void to_page_numbers(json& value) {
  // An explicit stack: a document nests as deep as the reader allowed.
  std::vector<json*> pending{&value};
  while (!pending.empty()) {
    json* v = pending.back();
    pending.pop_back();
    switch (v->type()) {
      case json::value_t::object:
        for (auto& [key, member] : v->get_ref<json::object_t&>()) pending.push_back(&member);
        break;
      case json::value_t::array:
        for (auto& element : v->get_ref<json::array_t&>()) pending.push_back(&element);
        break;
      case json::value_t::number_integer:
      case json::value_t::number_unsigned:
      case json::value_t::number_float: {
        const double d = v->get<double>();
        if (!std::isfinite(d)) {
          *v = nullptr;
        } else if (d != std::trunc(d) || std::fabs(d) >= 1e21) {
          *v = d;
        } else if (d >= 0 && d < 18446744073709551616.0) {
          *v = static_cast<std::uint64_t>(d);
        } else if (d < 0 && d >= -9223372036854775808.0) {
          *v = static_cast<std::int64_t>(d);
        } else {
          *v = d;
        }
        break;
      }
      default:
        break;
    }
  }
}

std::optional<json> read_backup_text(std::string_view text) {
  // The page's call carries the document one level down, inside its arguments.
  auto parsed = parse_json_input(text, limits::kMaxJsonDepth - 1);
  if (!parsed) return std::nullopt;
  to_page_numbers(*parsed);
  return std::move(*parsed);
}

json document_head(const json& document) {
  if (!document.is_object()) return nullptr;
  json head = json::object();
  for (const char* key : {"format", "formatVersion", "settings", "corvane-settings", "oru-settings"}) {
    if (const auto it = document.find(key); it != document.end()) head[key] = *it;
  }
  if (const auto it = document.find("database"); it != document.end()) head["database"] = page_truthy(*it);
  return head;
}

}  // namespace corvane::core::backup
