// The to-do record: a plain to-do for a day or a scheduled entry that may
// repeat. Pure values and pure functions only; storage lives in store.h.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace corvane::modules::todo {

using Json = nlohmann::json;

enum class RecurrencePattern { daily, weekly, monthly, yearly };

std::string_view pattern_name(RecurrencePattern pattern);

struct Recurrence {
  RecurrencePattern pattern = RecurrencePattern::daily;
  std::optional<std::string> until;

  // Object form {"pattern", "until"} or array form [pattern, until].
  static std::expected<Recurrence, std::string> from_json(const Json& value);
  // Same forms read from JSON text: members in text order, duplicate keys
  // refused, every message followed by " at line L column C".
  static std::expected<Recurrence, std::string> from_json_string(std::string_view text);

  Json to_json() const;
  std::string to_json_string() const;

  bool operator==(const Recurrence&) const = default;
};

// The columns of a stored task, and their names in the tasks table.
enum class TaskColumn : std::size_t {
  id,
  title,
  completed,
  priority,
  date,
  description,
  color,
  i18n_key,
  task_type,
  start_time,
  end_time,
  recurrence_json,
  text_color,
  bg_color,
  border_color,
  template_id,
  alarm,
  completed_dates_json,
};
inline constexpr std::size_t kTaskColumnCount = 18;
inline constexpr std::array<const char*, kTaskColumnCount> kTaskColumnNames = {
    "id",         "title",    "completed",    "priority",    "date",     "description",
    "color",      "i18n_key", "task_type",    "start_time",  "end_time", "recurrence_json",
    "text_color", "bg_color", "border_color", "template_id", "alarm",    "completed_dates_json"};

// One stored task's columns as the database layer reads them: a column's
// text (nothing when the column is absent, NULL or not text) and its integer
// (nothing unless it holds an integer).
class TaskColumns {
 public:
  virtual std::optional<std::string> text(TaskColumn column) const = 0;
  virtual std::optional<std::int64_t> integer(TaskColumn column) const = 0;

 protected:
  ~TaskColumns() = default;
};

struct Task {
  std::string id;
  std::string title;
  bool completed = false;
  std::string priority;
  std::string date;
  std::optional<std::vector<std::string>> completed_dates;
  std::optional<std::string> description;
  std::optional<std::string> color;
  std::optional<std::string> i18n_key;
  std::optional<std::string> type;
  std::optional<std::string> start_time;
  std::optional<std::string> end_time;
  std::optional<Recurrence> recurrence;
  std::optional<std::string> text_color;
  std::optional<std::string> bg_color;
  std::optional<std::string> border_color;
  std::optional<std::string> template_id;
  std::optional<bool> alarm;

  static std::expected<Task, std::string> from_json(const Json& value);
  static std::expected<Task, std::string> from_json_string(std::string_view text);
  static std::expected<std::vector<Task>, std::string> list_from_json(const Json& value);

  // One row of the tasks table as the database layer returns it (an object
  // keyed by column name). Never fails: odd values fall back.
  static Task from_row(const Json& row);
  // The same from the columns read one by one.
  static Task from_columns(const TaskColumns& columns);

  Json to_json() const;
  // The compact text of to_json() (its members in ascending key order),
  // written straight out without the value in between.
  void append_json_text(std::string& out) const;
  // Compact text with the keys in field order. Text that is not valid UTF-8
  // is written with replacement characters.
  std::string to_json_string() const;
  // As to_json_string, but refuses text that is not valid UTF-8 instead of
  // altering it.
  std::expected<std::string, std::string> try_to_json_string() const;

  bool occurs_on(std::string_view day) const;

  bool operator==(const Task&) const = default;
};

Json tasks_to_json(const std::vector<Task>& tasks);

struct Date {
  std::int32_t year = 0;
  std::uint32_t month = 0;
  std::uint32_t day = 0;
  auto operator<=>(const Date&) const = default;
};

// Lenient reader of date texts: "2024-1-5", "+2024-01-05" and
// "2024-01-05-anything" all read; the day is not checked against its month.
std::optional<Date> parse_date(std::string_view text);

// 0 for Sunday up to 6 for Saturday; a day beyond its month's length counts
// on into the next month.
int weekday(std::int32_t year, std::uint32_t month, std::uint32_t day);

// Times of day from older data may have a one-digit hour ("9:05"); the views
// compare times as text, so they are read as "09:05".
std::string normalize_time_of_day(std::string time);

// A row object's integer column within the signed 64-bit range, as the
// database layer hands INTEGER values over; nothing for any other value.
std::optional<std::int64_t> row_integer(const Json& row, const char* key);

// A row object's integer column within the signed 64-bit range, as the
// database layer hands INTEGER values over; nothing for any other value.
std::optional<std::int64_t> row_integer(const Json& row, const char* key);

}  // namespace corvane::modules::todo
