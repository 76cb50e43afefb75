#include "core/record/reader.h"
#include "modules/goals/goal.h"

namespace corvane::modules::goals {

namespace {

namespace record = core::record;

// The object form, or the array of the eight fields in this order.
const record::Shape<Goal>& goal_shape() {
  static const auto shape = record::structure<Goal>(
      "Goal", {
                  record::field("id", &Goal::id, record::text()),
                  record::field("title", &Goal::title, record::text()),
                  record::field("targetDate", &Goal::target_date, record::text()),
                  record::field("startDate", &Goal::start_date, record::optional(record::text())),
                  record::field("note", &Goal::note, record::optional(record::text())),
                  record::field("color", &Goal::color, record::optional(record::text())),
                  record::field("completed", &Goal::completed, record::boolean()).or_default(),
                  record::field("createdAt", &Goal::created_at, record::integer<std::int64_t>()),
              });
  return shape;
}

}  // namespace

std::expected<Goal, std::string> Goal::from_json(const Json& value) { return record::read(value, goal_shape()); }

}  // namespace corvane::modules::goals
