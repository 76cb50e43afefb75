// The diary entry record: at most one per calendar date. Pure values only;
// storage lives in store.h.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::modules::diary {

using Json = nlohmann::json;

struct DiaryEntry {
  std::string id;
  std::string date;  // "2025-03-07" by convention; never checked here
  std::string content;
  std::optional<std::string> mood;
  std::optional<std::string> i18n_key;
  std::optional<std::string> font;

  // An object {id, date, content[, mood, i18nKey, font]} or an array of
  // three to six elements in that order.
  static std::expected<DiaryEntry, std::string> from_json(const Json& value);
  // Every element, or the first element's failure.
  static std::expected<std::vector<DiaryEntry>, std::string> list_from_json(const Json& value);
  // A row of the entries table; odd values fall back (empty text, absent).
  static DiaryEntry from_row(const Json& row);

  // Absent optional fields are left out, never written as null.
  Json to_json() const;

  bool operator==(const DiaryEntry&) const = default;
};

Json entries_to_json(const std::vector<DiaryEntry>& entries);

}  // namespace corvane::modules::diary
