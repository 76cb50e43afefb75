// The goal record: a title, a target date, optionally a start date, a note
// and a colour, and a completed flag. Pure values only.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace corvane::modules::goals {

using Json = nlohmann::json;

struct Goal {
  std::string id;
  std::string title;
  std::string target_date;
  std::optional<std::string> start_date;
  std::optional<std::string> note;
  std::optional<std::string> color;
  bool completed = false;
  std::int64_t created_at = 0;

  // An object {id, title, targetDate[, startDate, note, color, completed],
  // createdAt} or an array of the eight values in that order.
  static std::expected<Goal, std::string> from_json(const Json& value);
  // A row of the goals table; odd values fall back.
  static Goal from_row(const Json& row);

  // Absent optional fields are left out.
  Json to_json() const;

  bool operator==(const Goal&) const = default;
};

}  // namespace corvane::modules::goals
