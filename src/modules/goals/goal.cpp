#include "modules/goals/goal.h"

#include "core/qiv/row.h"

namespace corvane::modules::goals {

using core::text_or_empty;
using core::text_or_none;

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
