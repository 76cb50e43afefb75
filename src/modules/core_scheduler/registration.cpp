/*
 * Converts schedules and registrations between request JSON, reply JSON and the two stored
 * schedule columns. Input from callers is read strictly: the record shapes and schedule_of refuse
 * a bad value with a message. Stored rows are read leniently: a bad number becomes 0, and only
 * unparsable kind_data or an unknown kind is an error. The tags "interval" and "minute_aligned"
 * are spelled out in the writers, in from_row and in the form's shape, and must agree in all of
 * them.
 */
#include "modules/core_scheduler/registration.h"

#include <limits>

#include "core/record/reader.h"

namespace corvane::modules::core_scheduler {

namespace {

// A non-negative JSON integer no larger than `max`; a number written with a
// fraction or an exponent is a float in JSON and so refused.
std::optional<std::uint64_t> whole_number(const Json& v, std::uint64_t max) {
  // Tested first because is_number_integer() is also true for unsigned values. Read as int64,
  // 18446744073709551615 would come out as -1 and be refused.
  if (v.is_number_unsigned()) {
    const auto n = v.get<std::uint64_t>();
    return n <= max ? std::optional<std::uint64_t>(n) : std::nullopt;
  }
  if (v.is_number_integer()) {
    const auto n = v.get<std::int64_t>();
    // The sign is tested before the cast, which would turn -1 into the largest uint64 and let it
    // pass when `max` is that large.
    return n >= 0 && static_cast<std::uint64_t>(n) <= max ? std::optional<std::uint64_t>(n) : std::nullopt;
  }
  return std::nullopt;
}

// A missing key, -5 and 1.5 all read as 0. For an interval that is still runnable, as run_interval
// raises a period of 0 to 1 ms.
std::uint64_t stored_number(const Json& data, const char* key) {
  if (!data.is_object()) return 0;
  auto it = data.find(key);
  if (it == data.end()) return 0;
  return whole_number(*it, std::numeric_limits<std::uint64_t>::max()).value_or(0);
}

}  // namespace

Json Schedule::to_json() const {
  Json out = Json::object();
  // The else branch assumes MinuteAligned is the only other alternative; with a third one,
  // std::get would throw. The same holds in to_columns.
  if (const auto* i = std::get_if<Interval>(&at)) {
    out["kind"] = "interval";
    out["ms"] = i->ms;
  } else {
    out["kind"] = "minute_aligned";
    out["second"] = std::get<MinuteAligned>(at).second;
  }
  return out;
}

std::expected<std::pair<std::string, std::string>, core::ModuleError> Schedule::to_columns() const {
  Json data = Json::object();
  std::string kind;
  if (const auto* i = std::get_if<Interval>(&at)) {
    kind = "interval";
    data["ms"] = i->ms;
  } else {
    kind = "minute_aligned";
    data["second"] = std::get<MinuteAligned>(at).second;
  }
  try {
    return std::pair{std::move(kind), data.dump()};
  } catch (const Json::exception& e) {
    return std::unexpected(core::ModuleError::internal(e.what()));
  }
}

std::expected<Schedule, core::ModuleError> Schedule::from_row(const std::string& kind, const std::string& kind_data) {
  Json data;
  // Parsing comes before the kind is looked at, so broken kind_data is an error whatever the kind.
  try {
    data = Json::parse(kind_data);
  } catch (const Json::exception& e) {
    return std::unexpected(core::ModuleError::internal(std::string("kind_data parse: ") + e.what()));
  }
  if (kind == "minute_aligned")
    return Schedule{MinuteAligned{static_cast<std::uint32_t>(stored_number(data, "second"))}};
  if (kind == "interval") return Schedule{Interval{stored_number(data, "ms")}};
  return std::unexpected(core::ModuleError::internal("unknown schedule kind: " + kind));
}

Json Registration::to_json() const {
  Json out = Json::object();
  out["id"] = id;
  out["target_event"] = target_event;
  out["at"] = at.to_json();
  // Left out rather than written as null when there is none; from_json reads both the same way.
  if (payload) out["payload"] = *payload;
  return out;
}

}  // namespace corvane::modules::core_scheduler

namespace corvane::modules::core_scheduler {

namespace {

namespace record = core::record;

enum class Kind { interval, minute_aligned };

// The object form as written; which member counts depends on "kind".
struct ScheduleForm {
  // Both numbers are optional here because the form is read before "kind" is acted on; schedule_of
  // then insists on the one that belongs to it.
  Kind kind = Kind::interval;
  std::optional<std::uint64_t> ms;
  std::optional<std::uint32_t> second;
};

const record::Shape<ScheduleForm>& schedule_form_shape() {
  // Built once, on the first call, so the returned reference stays valid for the rest of the
  // program.
  static const auto shape = record::structure<ScheduleForm>(
      "Schedule",
      {
          record::field(
              "kind", &ScheduleForm::kind,
              record::variants<Kind>({{"interval", Kind::interval}, {"minute_aligned", Kind::minute_aligned}})),
          record::field("ms", &ScheduleForm::ms, record::optional(record::integer<std::uint64_t>())),
          record::field("second", &ScheduleForm::second, record::optional(record::integer<std::uint32_t>())),
      });
  return shape;
}

// Only the object tagged by "kind" is a schedule; its variant's own member
// is required.
std::expected<Schedule, std::string> schedule_of(Json&& value) {
  // The check comes before the read because a structure can also be given as an array, as a
  // registration can, and a schedule may not.
  if (!value.is_object())
    return std::unexpected(record::invalid_type(record::describe(value), "internally tagged enum Schedule"));
  auto form = record::read(value, schedule_form_shape());
  if (!form) return std::unexpected(std::move(form.error()));
  if (form->kind == Kind::interval) {
    // {"kind": "interval", "second": 5} ends here: `second` is read but does not stand in for the
    // missing `ms`.
    if (!form->ms) return std::unexpected(record::missing_field("ms"));
    return Schedule{Interval{*form->ms}};
  }
  if (!form->second) return std::unexpected(record::missing_field("second"));
  return Schedule{MinuteAligned{*form->second}};
}

// "at" as a registration holds it: any value that reads as a schedule.
record::Shape<Json> schedule_value_shape() {
  // The check runs on a copy because schedule_of consumes its argument, and the untouched value
  // must still be passed on.
  return record::checked(record::any(), [](Json&& v) -> std::expected<Json, std::string> {
    if (auto s = schedule_of(Json(v)); !s) return std::unexpected(std::move(s.error()));
    return std::move(v);
  });
}

// The setter for "at" dereferences schedule_of's result without a test. That is sound only because
// schedule_value_shape has already accepted the same value, so the two must stay paired. The order
// of the fields is also their order in the array form.
const record::Shape<Registration>& registration_shape() {
  static const auto shape = record::structure<Registration>(
      "Registration",
      {
          record::field("id", &Registration::id, record::text()),
          record::field("target_event", &Registration::target_event, record::text()),
          record::field<Registration>("at", schedule_value_shape(),
                                      [](Registration& r, Json&& v) { r.at = std::move(*schedule_of(std::move(v))); }),
          record::field("payload", &Registration::payload, record::optional(record::any())),
      });
  return shape;
}

}  // namespace

// Copies the value, since schedule_of takes an rvalue and the caller's JSON must stay unchanged.
std::expected<Schedule, std::string> Schedule::from_json(const Json& value) { return schedule_of(Json(value)); }

std::expected<Registration, std::string> Registration::from_json(const Json& value) {
  auto reg = record::read(value, registration_shape());
  // A payload of null is no payload.
  if (reg && reg->payload && reg->payload->is_null()) reg->payload.reset();
  return reg;
}

}  // namespace corvane::modules::core_scheduler
