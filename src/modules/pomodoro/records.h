// The pomodoro's two records, the user's timer settings and the timer's
// state, with their JSON forms, the settings patch and the length of a mode.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace corvane::modules::pomodoro {

using Json = nlohmann::json;

inline constexpr const char* kWork = "work";
inline constexpr const char* kShortBreak = "short_break";
inline constexpr const char* kLongBreak = "long_break";

// Session lengths and the long-break rhythm are whole minutes (or sessions)
// in this range on every way in, the range a backup restore accepts.
inline constexpr std::int64_t kMinMinutes = 1;
inline constexpr std::int64_t kMaxMinutes = 1440;

bool is_mode(const std::string& mode);

// Two's-complement arithmetic on 64 bits, for values from older data that
// may sit at the ends of the range.
inline std::int64_t wrapping_mul(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(b));
}
inline std::int64_t wrapping_add(std::int64_t a, std::int64_t b) {
  return static_cast<std::int64_t>(static_cast<std::uint64_t>(a) + static_cast<std::uint64_t>(b));
}

struct PomodoroSettings {
  std::int64_t work_duration = 25;
  std::int64_t short_break_duration = 5;
  std::int64_t long_break_duration = 15;
  std::string alarm_sound = "classic";
  bool auto_start_break = true;
  std::int64_t sessions_until_long_break = 4;
  std::optional<std::string> custom_alarm_data_url;
  std::optional<std::string> custom_alarm_name;
  double alarm_volume = 0.5;
  std::optional<double> custom_alarm_start_offset;

  // Seven members always, the three optional ones only when set.
  Json to_json() const;
  // The strict reader of older page data: seven required members (or an
  // array of nine or ten values in field order).
  static std::expected<PomodoroSettings, std::string> from_json(const Json& value);
  // The settings row as the database returns it; every column falls back on
  // its own.
  static PomodoroSettings from_row(const Json& row);
  // Lays a patch from the page over the settings, key by key; a value of the
  // wrong shape (or a length outside whole minutes 1 to 1440) leaves its
  // field alone. Never fails.
  void apply_patch(const Json& patch);

  bool operator==(const PomodoroSettings&) const = default;
};

struct PomodoroState {
  std::string mode = kWork;
  std::int64_t time_left = 1500;
  std::int64_t cycle_count = 0;
  bool is_running = false;

  Json to_json() const;
  // The state row; `work_minutes` gives the fallback time left.
  static PomodoroState from_row(const Json& row, std::int64_t work_minutes);
  // A fresh work session of the given settings, stopped.
  static PomodoroState fresh(const PomodoroSettings& settings);

  bool operator==(const PomodoroState&) const = default;
};

// The minutes the settings give a mode: every text other than the two
// breaks counts as work.
std::int64_t mode_minutes(const PomodoroSettings& s, const std::string& mode);
// mode_minutes x 60, wrapping in 64 bits.
std::int64_t mode_duration_secs(const PomodoroSettings& s, const std::string& mode);

}  // namespace corvane::modules::pomodoro
