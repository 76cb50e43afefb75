#pragma once
// Reading the columns of a row as module statements give it back (a JSON
// object keyed by column name), and writing an optional text column.
#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace corvane::core {

// The column's text; empty when the column is absent, NULL or not text.
inline std::string text_or_empty(const nlohmann::json& row, const char* column) {
  auto it = row.find(column);
  return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// The column's text; nothing when the column is absent, NULL or not text.
inline std::optional<std::string> text_or_none(const nlohmann::json& row, const char* column) {
  auto it = row.find(column);
  if (it == row.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

// The value an optional text column is written with: the text, or NULL.
inline nlohmann::json text_or_null(const std::optional<std::string>& v) {
  return v ? nlohmann::json(*v) : nlohmann::json(nullptr);
}

}  // namespace corvane::core
