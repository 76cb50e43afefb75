/*
 * Keeps the settings and the timer state in two tables, each used as a single record under one
 * fixed id. Loading selects that row and hands it to the record's `from_row`, or gives defaults
 * when there is none. Saving writes every column, so the first save creates the row and later ones
 * overwrite it. Parameters are bound by position, which ties the order of the values in each save
 * function to the numbers in its SQL text. Database errors are returned as module errors.
 */
#include "modules/pomodoro/store.h"

#include <chrono>
#include <utility>

namespace corvane::modules::pomodoro {

namespace {

using core::Column;
using core::ColumnType;
using core::SqlParams;

constexpr const char* kMainRow = "main";

// The column names are also the keys `from_row` looks up; a column left out here would take its
// fallback there.
constexpr const char* kLoadSettingsSql =
    "SELECT work_duration, short_break_duration, long_break_duration, alarm_sound, auto_start_break, "
    "sessions_until_long_break, custom_alarm_data_url, custom_alarm_name, alarm_volume, custom_alarm_start_offset "
    "FROM {table} WHERE id = ?1";
// The id is ?1 and the ten settings follow as ?2 to ?11. On a conflict they are taken from
// `excluded`, the row that was to be inserted, so an unset option overwrites an older value with
// null.
constexpr const char* kSaveSettingsSql =
    "INSERT INTO {table} (id, work_duration, short_break_duration, long_break_duration, alarm_sound, "
    "auto_start_break, sessions_until_long_break, custom_alarm_data_url, custom_alarm_name, alarm_volume, "
    "custom_alarm_start_offset) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11) ON CONFLICT(id) DO UPDATE SET "
    "work_duration = excluded.work_duration, short_break_duration = excluded.short_break_duration, "
    "long_break_duration = excluded.long_break_duration, alarm_sound = excluded.alarm_sound, auto_start_break = "
    "excluded.auto_start_break, sessions_until_long_break = excluded.sessions_until_long_break, "
    "custom_alarm_data_url = excluded.custom_alarm_data_url, custom_alarm_name = excluded.custom_alarm_name, "
    "alarm_volume = excluded.alarm_volume, custom_alarm_start_offset = excluded.custom_alarm_start_offset";
constexpr const char* kLoadStateSql = "SELECT mode, time_left, is_running, cycle_count FROM {table} WHERE id = ?1";
// The last parameter, ?6, is the time of the save, which is no part of `PomodoroState`.
constexpr const char* kSaveStateSql =
    "INSERT INTO {table} (id, mode, time_left, is_running, cycle_count, updated_at_ms) VALUES (?1, ?2, ?3, ?4, ?5, "
    "?6) ON CONFLICT(id) DO UPDATE SET mode = excluded.mode, time_left = excluded.time_left, is_running = "
    "excluded.is_running, cycle_count = excluded.cycle_count, updated_at_ms = excluded.updated_at_ms";

// `def` is an SQL expression and not a plain value, so a text default brings its own quotes, as in
// 'work'.
Column column(std::string name, ColumnType type, std::optional<std::string> def, bool not_null = true,
              bool primary_key = false) {
  Column c;
  c.name = std::move(name);
  c.type = type;
  c.default_expr = std::move(def);
  c.not_null = not_null;
  c.primary_key = primary_key;
  return c;
}

std::int64_t now_unix_ms() {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  // A clock set before 1970 gives a negative count, which becomes 0.
  return ms < 0 ? 0 : static_cast<std::int64_t>(ms);
}

// Supplies ?1 for the load and save statements; the save functions append their values after it,
// so it has to come first.
SqlParams main_row() {
  SqlParams p;
  p.emplace_back(kMainRow);
  return p;
}

}  // namespace

// The defaults repeat those of the records, so both must change together: 1500 seconds is 25
// minutes of work times 60. The columns that allow null are the ones held as optionals.
std::vector<core::TableSchema> pomodoro_table_schemas() {
  using T = ColumnType;
  core::TableSchema state;
  state.name = kStateTable;
  state.columns = {
      column("id", T::Text, std::nullopt, true, true), column("mode", T::Text, "'work'"),
      column("time_left", T::Integer, "1500"),         column("is_running", T::Integer, "0"),
      column("cycle_count", T::Integer, "0"),          column("updated_at_ms", T::Integer, "0"),
  };
  core::TableSchema settings;
  settings.name = kSettingsTable;
  settings.columns = {
      column("id", T::Text, std::nullopt, true, true),
      column("work_duration", T::Integer, "25"),
      column("short_break_duration", T::Integer, "5"),
      column("long_break_duration", T::Integer, "15"),
      column("alarm_sound", T::Text, "'classic'"),
      column("auto_start_break", T::Integer, "1"),
      column("sessions_until_long_break", T::Integer, "4"),
      column("custom_alarm_data_url", T::Text, std::nullopt, false),
      column("custom_alarm_name", T::Text, std::nullopt, false),
      column("alarm_volume", T::Real, "0.5"),
      column("custom_alarm_start_offset", T::Real, std::nullopt, false),
  };
  return {state, settings};
}

namespace store {

asio::awaitable<Result<PomodoroSettings>> load_settings(const core::ModuleQiv& qiv) {
  auto rows = co_await qiv.query(kSettingsTable, kLoadSettingsSql, main_row());
  if (!rows) co_return std::unexpected(core::ModuleError(std::move(rows.error())));
  // A missing row is no error: the member defaults are returned and nothing is written.
  if (rows->empty()) co_return PomodoroSettings{};
  co_return PomodoroSettings::from_row(rows->front());
}

asio::awaitable<Result<void>> save_settings(const core::ModuleQiv& qiv, const PomodoroSettings& s) {
  SqlParams p = main_row();
  p.emplace_back(s.work_duration);
  p.emplace_back(s.short_break_duration);
  p.emplace_back(s.long_break_duration);
  p.emplace_back(s.alarm_sound);
  // Bound as a number because `from_row` reads the flag with `int64_of`, which gives nullopt for a
  // JSON boolean.
  p.emplace_back(s.auto_start_break ? 1 : 0);
  p.emplace_back(s.sessions_until_long_break);
  // Both arms of the conditional need one type, so the text and the null are each wrapped as Json.
  p.push_back(s.custom_alarm_data_url ? Json(*s.custom_alarm_data_url) : Json(nullptr));
  p.push_back(s.custom_alarm_name ? Json(*s.custom_alarm_name) : Json(nullptr));
  p.emplace_back(s.alarm_volume);
  p.push_back(s.custom_alarm_start_offset ? Json(*s.custom_alarm_start_offset) : Json(nullptr));
  auto n = co_await qiv.execute(kSettingsTable, kSaveSettingsSql, std::move(p));
  if (!n) co_return std::unexpected(core::ModuleError(std::move(n.error())));
  co_return Result<void>{};
}

asio::awaitable<Result<PomodoroState>> load_state(const core::ModuleQiv& qiv, std::int64_t work_minutes) {
  auto rows = co_await qiv.query(kStateTable, kLoadStateSql, main_row());
  if (!rows) co_return std::unexpected(core::ModuleError(std::move(rows.error())));
  // `from_row` needs a row, so the empty case works out the same fallback itself: 25 work minutes
  // give 1500 seconds, stopped and in work mode.
  if (rows->empty()) {
    PomodoroState fresh;
    fresh.time_left = wrapping_mul(work_minutes, 60);
    co_return fresh;
  }
  co_return PomodoroState::from_row(rows->front(), work_minutes);
}

asio::awaitable<Result<void>> save_state(const core::ModuleQiv& qiv, const PomodoroState& s) {
  SqlParams p = main_row();
  p.emplace_back(s.mode);
  p.emplace_back(s.time_left);
  p.emplace_back(s.is_running ? 1 : 0);
  p.emplace_back(s.cycle_count);
  p.emplace_back(now_unix_ms());
  auto n = co_await qiv.execute(kStateTable, kSaveStateSql, std::move(p));
  if (!n) co_return std::unexpected(core::ModuleError(std::move(n.error())));
  co_return Result<void>{};
}

}  // namespace store

}  // namespace corvane::modules::pomodoro
