/*
 * Converts the timer settings and state between the records, camelCase JSON for the page and
 * snake_case database rows. Rows and patches are read leniently, each unusable value falling back
 * or being skipped by itself, while `from_json` is strict and fails as a whole on one bad value.
 * Both ways hold lengths to the same range. A new setting therefore has to be added to the JSON
 * writer, the row reader, the patch and the shape alike.
 */
#include "modules/pomodoro/records.h"

#include <iterator>
#include <limits>

#include "core/record/reader.h"

namespace corvane::modules::pomodoro {

namespace {

// The pointer leads into `obj` and is good only while that lives. A key holding null gives a
// pointer, not nullptr, which `apply_patch` relies on to clear optional settings.
const Json* member(const Json& obj, const char* key) {
  if (!obj.is_object()) return nullptr;
  auto it = obj.find(key);
  return it == obj.end() ? nullptr : &*it;
}

// A JSON integer that fits a signed 64-bit integer.
std::optional<std::int64_t> int64_of(const Json* v) {
  if (!v) return std::nullopt;
  // Tested first because nlohmann also reports unsigned numbers as integers, and a value above the
  // signed maximum would turn negative when read as one: 9223372036854775808 has to give nullopt.
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(u);
  }
  if (v->is_number_integer()) return v->get<std::int64_t>();
  // A floating-point number ends here, even a whole one such as 25.0, and so does a boolean.
  return std::nullopt;
}

// Both bounds are included: 1 and 1440 pass, 0 and 1441 give nullopt. The session count goes
// through it too.
std::optional<std::int64_t> minutes_of(const Json* v) {
  auto n = int64_of(v);
  if (n && *n >= kMinMinutes && *n <= kMaxMinutes) return n;
  return std::nullopt;
}

std::optional<std::string> text_of(const Json* v) {
  return v && v->is_string() ? std::optional<std::string>(v->get<std::string>()) : std::nullopt;
}

std::optional<double> number_of(const Json* v) {
  return v && v->is_number() ? std::optional<double>(v->get<double>()) : std::nullopt;
}

}  // namespace

bool is_mode(const std::string& mode) { return mode == kWork || mode == kShortBreak || mode == kLongBreak; }

Json PomodoroSettings::to_json() const {
  Json out = Json::object();
  out["workDuration"] = work_duration;
  out["shortBreakDuration"] = short_break_duration;
  out["longBreakDuration"] = long_break_duration;
  out["alarmSound"] = alarm_sound;
  out["autoStartBreak"] = auto_start_break;
  out["sessionsUntilLongBreak"] = sessions_until_long_break;
  out["alarmVolume"] = alarm_volume;
  if (custom_alarm_data_url) out["customAlarmDataUrl"] = *custom_alarm_data_url;
  if (custom_alarm_name) out["customAlarmName"] = *custom_alarm_name;
  if (custom_alarm_start_offset) out["customAlarmStartOffset"] = *custom_alarm_start_offset;
  return out;
}

PomodoroSettings PomodoroSettings::from_row(const Json& row) {
  PomodoroSettings s;
  // Supplies the fallbacks: a row with `work_duration` 0 and `short_break_duration` 10 gives 25
  // and 10.
  const PomodoroSettings d;
  s.work_duration = minutes_of(member(row, "work_duration")).value_or(d.work_duration);
  s.short_break_duration = minutes_of(member(row, "short_break_duration")).value_or(d.short_break_duration);
  s.long_break_duration = minutes_of(member(row, "long_break_duration")).value_or(d.long_break_duration);
  s.alarm_sound = text_of(member(row, "alarm_sound")).value_or(d.alarm_sound);
  const auto auto_start = int64_of(member(row, "auto_start_break"));
  // The column holds an integer: any nonzero value is on, a missing or non-integer one is off.
  s.auto_start_break = auto_start && *auto_start != 0;
  s.sessions_until_long_break =
      minutes_of(member(row, "sessions_until_long_break")).value_or(d.sessions_until_long_break);
  s.custom_alarm_data_url = text_of(member(row, "custom_alarm_data_url"));
  s.custom_alarm_name = text_of(member(row, "custom_alarm_name"));
  s.alarm_volume = number_of(member(row, "alarm_volume")).value_or(d.alarm_volume);
  s.custom_alarm_start_offset = number_of(member(row, "custom_alarm_start_offset"));
  return s;
}

void PomodoroSettings::apply_patch(const Json& patch) {
  if (!patch.is_object()) return;
  if (auto v = minutes_of(member(patch, "workDuration"))) work_duration = *v;
  if (auto v = minutes_of(member(patch, "shortBreakDuration"))) short_break_duration = *v;
  if (auto v = minutes_of(member(patch, "longBreakDuration"))) long_break_duration = *v;
  if (auto v = minutes_of(member(patch, "sessionsUntilLongBreak"))) sessions_until_long_break = *v;
  if (auto v = text_of(member(patch, "alarmSound"))) alarm_sound = *v;
  // Only a JSON boolean counts here; the 0 and 1 used in rows are skipped.
  if (const Json* v = member(patch, "autoStartBreak"); v && v->is_boolean()) auto_start_break = v->get<bool>();
  // For the optional members the presence of the key decides: an absent key keeps the value, while
  // null makes `text_of` give nullopt and so clears it.
  if (const Json* v = member(patch, "customAlarmDataUrl")) custom_alarm_data_url = text_of(v);
  if (const Json* v = member(patch, "customAlarmName")) custom_alarm_name = text_of(v);
  if (auto v = number_of(member(patch, "alarmVolume"))) alarm_volume = *v;
  if (const Json* v = member(patch, "customAlarmStartOffset")) custom_alarm_start_offset = number_of(v);
}

Json PomodoroState::to_json() const {
  Json out = Json::object();
  out["mode"] = mode;
  out["timeLeft"] = time_left;
  out["isRunning"] = is_running;
  out["cycleCount"] = cycle_count;
  return out;
}

PomodoroState PomodoroState::from_row(const Json& row, std::int64_t work_minutes) {
  PomodoroState s;
  // Any text is kept as it stands; `mode_minutes` counts an unknown one as work.
  s.mode = text_of(member(row, "mode")).value_or(kWork);
  // Without a usable `time_left`, 30 work minutes give 1800 seconds.
  s.time_left = int64_of(member(row, "time_left")).value_or(wrapping_mul(work_minutes, 60));
  const auto running = int64_of(member(row, "is_running"));
  s.is_running = running && *running != 0;
  s.cycle_count = int64_of(member(row, "cycle_count")).value_or(0);
  return s;
}

// Only the time left is worked out, 3000 seconds for a work length of 50 minutes; the rest are the
// member defaults.
PomodoroState PomodoroState::fresh(const PomodoroSettings& settings) {
  PomodoroState s;
  s.time_left = mode_duration_secs(settings, kWork);
  return s;
}

std::int64_t mode_minutes(const PomodoroSettings& s, const std::string& mode) {
  if (mode == kShortBreak) return s.short_break_duration;
  if (mode == kLongBreak) return s.long_break_duration;
  return s.work_duration;
}

std::int64_t mode_duration_secs(const PomodoroSettings& s, const std::string& mode) {
  return wrapping_mul(mode_minutes(s, mode), 60);
}

}  // namespace corvane::modules::pomodoro

namespace corvane::modules::pomodoro {

namespace {

namespace record = core::record;

// The strict counterpart of `minutes_of`: a value such as 1441 gives an error text instead of
// nullopt.
record::Shape<std::int64_t> minutes_shape() {
  return record::checked(
      record::integer<std::int64_t>(), [](std::int64_t&& n) -> std::expected<std::int64_t, std::string> {
        if (n >= kMinMinutes && n <= kMaxMinutes) return n;
        // The range is spelled out in this text, so it has to change along with the two constants.
        return std::unexpected(record::invalid_value(record::describe(Json(n)), "whole minutes from 1 to 1440"));
      });
}

const record::Shape<PomodoroSettings>& settings_shape() {
  using record::field;
  using S = PomodoroSettings;
  // Built on the first call and shared afterwards. The order of the list matters, since an array
  // is read in field order.
  static const auto shape = record::structure<S>(
      "PomodoroSettings",
      {
          field("workDuration", &S::work_duration, minutes_shape()),
          field("shortBreakDuration", &S::short_break_duration, minutes_shape()),
          field("longBreakDuration", &S::long_break_duration, minutes_shape()),
          field("alarmSound", &S::alarm_sound, record::text()),
          field("autoStartBreak", &S::auto_start_break, record::boolean()),
          field("sessionsUntilLongBreak", &S::sessions_until_long_break, minutes_shape()),
          field("customAlarmDataUrl", &S::custom_alarm_data_url, record::optional(record::text())),
          field("customAlarmName", &S::custom_alarm_name, record::optional(record::text())),
          field("alarmVolume", &S::alarm_volume, record::number()),
          field("customAlarmStartOffset", &S::custom_alarm_start_offset, record::optional(record::number())),
      });
  return shape;
}

}  // namespace

std::expected<PomodoroSettings, std::string> PomodoroSettings::from_json(const Json& value) {
  return record::read(value, settings_shape());
}

}  // namespace corvane::modules::pomodoro
