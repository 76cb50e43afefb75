#include "modules/goals/goal.h"

namespace corvane::modules::goals {

namespace {

std::string text_or_empty(const Json& row, const char* column) {
  auto it = row.find(column);
  return it != row.end() && it->is_string() ? it->get<std::string>() : std::string();
}

std::optional<std::string> text_or_none(const Json& row, const char* column) {
  auto it = row.find(column);
  if (it == row.end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

}  // namespace

Goal Goal::from_row(const Json& row) {
  Goal g;
  g.id = text_or_empty(row, "id");
  g.title = text_or_empty(row, "title");
  g.target_date = text_or_empty(row, "target_date");
  g.start_date = text_or_none(row, "start_date");
  g.note = text_or_none(row, "note");
  g.color = text_or_none(row, "color");
  // SQLite integers are signed 64-bit, so every integer read here fits.
  if (auto it = row.find("completed"); it != row.end() && it->is_number_integer())
    g.completed = it->get<std::int64_t>() != 0;
  if (auto it = row.find("created_at"); it != row.end() && it->is_number_integer())
    g.created_at = it->get<std::int64_t>();
  return g;
}

Json Goal::to_json() const {
  Json out = Json::object();
  out["id"] = id;
  out["title"] = title;
  out["targetDate"] = target_date;
  if (start_date) out["startDate"] = *start_date;
  if (note) out["note"] = *note;
  if (color) out["color"] = *color;
  out["completed"] = completed;
  out["createdAt"] = created_at;
  return out;
}

}  // namespace corvane::modules::goals
