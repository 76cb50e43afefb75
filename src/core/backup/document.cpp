#include "core/backup/document.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <vector>

#include "core/json_input.h"
#include "core/limits.h"

namespace corvane::core::backup {

using nlohmann::json;

namespace {

// Integers up to 2^53 are doubles exactly; beyond it the page holds the
// nearest double.
constexpr std::int64_t kExactInteger = std::int64_t{1} << 53;

void append_integer(std::string& out, std::int64_t v) {
  char buf[24];
  const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
  out.append(buf, end);
}

void append_number(std::string& out, const json& v) {
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u <= static_cast<std::uint64_t>(kExactInteger)) return append_integer(out, static_cast<std::int64_t>(u));
    out += page_number_text(static_cast<double>(u));
  } else if (v.is_number_integer()) {
    const auto i = v.get<std::int64_t>();
    if (i <= kExactInteger && i >= -kExactInteger) return append_integer(out, i);
    out += page_number_text(static_cast<double>(i));
  } else {
    out += page_number_text(v.get<double>());
  }
}

// Valid UTF-8 throughout (the escaping below then matches the page's);
// anything else goes through the library's writer, which replaces bad bytes.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  while (i < n) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t len = 0;
    std::uint32_t cp = 0;
    if ((c & 0xE0) == 0xC0) {
      len = 2;
      cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      len = 3;
      cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (std::size_t k = 1; k < len; ++k) {
      const auto cc = static_cast<unsigned char>(s[i + k]);
      if ((cc & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (cc & 0x3F);
    }
    if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) || cp > 0x10FFFF ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return false;
    }
    i += len;
  }
  return true;
}

void append_string(std::string& out, const std::string& s) {
  if (!valid_utf8(s)) {
    out += json(s).dump(-1, ' ', false, json::error_handler_t::replace);
    return;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  out += '"';
  std::size_t run = 0;  // start of the bytes copied as they are
  for (std::size_t i = 0; i < s.size(); ++i) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\') continue;
    out.append(s, run, i - run);
    run = i + 1;
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      default:
        out += "\\u00";
        out += kHex[c >> 4];
        out += kHex[c & 0xF];
    }
  }
  out.append(s, run, std::string::npos);
  out += '"';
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
        append_string(out, key);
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
      return append_string(out, v.get_ref<const std::string&>());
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

std::string backup_file_text(const json& head, Snapshot&& snapshot) {
  std::size_t size = 4096;
  for (const auto& [name, rows] : snapshot.tables) size += rows.size() * 256;
  std::string out;
  out.reserve(size);
  out += "{\n  \"format\": \"corvane-backup\",\n  \"formatVersion\": 1";
  const auto member = [&](std::string_view key) {
    const auto it = head.find(key);
    if (it == head.end()) return;
    out += ",\n  ";
    append_string(out, std::string(key));
    out += ": ";
    append_value(out, *it, 1);
  };
  member("version");
  member("exportDate");
  out += ",\n  \"database\": {\n    \"schema\": ";
  append_integer(out, snapshot.schema);
  out += ",\n    \"tables\": ";
  if (snapshot.tables.empty()) {
    out += "{}";
  } else {
    out += '{';
    bool first_table = true;
    for (auto& [name, rows] : snapshot.tables) {
      if (!first_table) out += ',';
      first_table = false;
      out += "\n      ";
      append_string(out, name);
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
  out += "\n  }";
  member("settings");
  out += "\n}";
  snapshot.tables.clear();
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
