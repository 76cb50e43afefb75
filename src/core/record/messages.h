// The failure texts of the record readers, for code that checks a record
// further after reading it and wants its messages to read like the readers'.
#pragma once

#include <nlohmann/json.hpp>

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

namespace corvane::core::record {

// `name`, between grave accents.
std::string grave(std::string_view name);

// How a value found in the input is named: "null", "boolean `true`",
// "integer `7`", "floating point `1.5`", "string \"x\"", "sequence", "map".
std::string describe(const nlohmann::json& value);

// "invalid type: <found>, expected <expected>"
std::string invalid_type(std::string_view found, std::string_view expected);

// "invalid value: <found>, expected <expected>"
std::string invalid_value(std::string_view found, std::string_view expected);

// "invalid length <length>, expected <expected>"
std::string invalid_length(std::size_t length, std::string_view expected);

// "missing field `<key>`"
std::string missing_field(std::string_view key);

// "duplicate field `<key>`"
std::string duplicate_field(std::string_view key);

// "unknown variant `<name>`, expected `a`", "… expected `a` or `b`", or
// "… expected one of `a`, `b`, `c`".
std::string unknown_variant(std::string_view name, std::span<const std::string> names);

// " at line L column C" for a byte offset into text: lines count from 1,
// columns are the bytes before the offset on its line.
std::string position_suffix(std::string_view text, std::size_t offset);

}  // namespace corvane::core::record
