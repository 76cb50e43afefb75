#pragma once
// SQLite's dynamic values and their conversions to and from JSON. Module
// statements bind JSON parameters and read rows back as JSON; the backup's
// snapshot export and restore use the same two conversions.
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::core {

struct SqlBlob {
  std::vector<std::uint8_t> bytes;
  bool operator==(const SqlBlob&) const = default;
};

// NULL, INTEGER, REAL, TEXT (UTF-8 as stored), BLOB.
using SqlValue = std::variant<std::monostate, std::int64_t, double, std::string, SqlBlob>;

// null -> NULL; booleans -> 1 / 0; integers in the signed 64-bit range ->
// INTEGER; larger unsigned integers and other numbers -> REAL; strings -> TEXT;
// arrays and objects -> TEXT holding their compact JSON (keys ascending).
SqlValue json_to_sql(const nlohmann::json& value);

// NULL -> null; INTEGER -> integer; finite REAL -> number, infinite or NaN ->
// null; TEXT -> string (invalid UTF-8 replaced by U+FFFD, so writing the JSON
// out never fails); BLOB -> lower-case hexadecimal text, two digits per byte.
nlohmann::json sql_to_json(const SqlValue& value);

// Whether the text is well-formed UTF-8 throughout: exactly the texts that
// sanitize_utf8 gives back unchanged.
bool valid_utf8(std::string_view text);

// The text with every ill-formed UTF-8 sequence replaced by U+FFFD.
std::string sanitize_utf8(std::string_view text);

}  // namespace corvane::core
