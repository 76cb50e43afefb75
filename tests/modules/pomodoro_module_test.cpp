// The pomodoro: its records, the timer's state machine as a table, and the
// module through the real bus with the real scheduler and sound modules.
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "module_harness.h"
#include "modules/core_audio/module.h"
#include "modules/core_scheduler/module.h"
#include "modules/pomodoro/module.h"

namespace {

using corvane::core::Json;
using corvane::testing::ModuleHarness;
using namespace corvane::modules::pomodoro;
using ::testing::HasSubstr;
using ::testing::StartsWith;
namespace core = corvane::core;
namespace sched = corvane::modules::core_scheduler;
namespace audio = corvane::modules::core_audio;

constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// The arguments are mode, seconds left, finished work sessions and whether the timer runs. The two
// numbers have the same type, so swapping them would compile.
PomodoroState st(const char* mode, std::int64_t left, std::int64_t cycles, bool running) {
  return PomodoroState{mode, left, cycles, running};
}

// Only the two settings that decide what follows a session are changed; the lengths keep their
// defaults of 25, 5 and 15 minutes.
PomodoroSettings with(std::int64_t every, bool auto_start) {
  PomodoroSettings s;
  s.sessions_until_long_break = every;
  s.auto_start_break = auto_start;
  return s;
}

enum class Event { Start, Pause, Reset, SetShortBreak, SettingsChanged, Tick };

// One row of the table: the state before, the event, and all that must come of it. `ended`
// defaults to nothing, so a row that does not name a session end also asserts that none was
// reported.
struct MachineCase {
  const char* name;
  PomodoroState from;
  PomodoroSettings settings;
  Event event;
  PomodoroState to;
  std::vector<Effect> effects;
  std::optional<SessionEnd> ended = std::nullopt;
};

// Changes `s` in place and returns the effects to carry out. The timer functions only name those
// effects, which lets the table run without a bus, a database or a clock.
Step apply(Event e, PomodoroState& s, const PomodoroSettings& set) {
  switch (e) {
    case Event::Start:
      return start(s);
    case Event::Pause:
      return pause(s);
    case Event::Reset:
      return reset(s, set);
    case Event::SetShortBreak:
      return set_mode(s, set, kShortBreak);
    case Event::SettingsChanged:
      return settings_changed(s, set);
    case Event::Tick:
      return tick(s, set);
  }
  // Reached only for a value outside the enum; each named event returns from the switch.
  return {};
}

TEST(PomodoroTimer, StateMachine) {
  using E = Effect;
  const PomodoroSettings d;
  // The timer runs on into the next mode, so the tick is neither cancelled nor registered again.
  // The order is part of the check: the state is saved before anyone is told about it.
  const std::vector<E> end_running = {E::Save, E::PublishSessionCompleted, E::PublishModeChanged, E::RequestPlay};
  // Without an automatic start the same steps follow, but the tick is cancelled first.
  const std::vector<E> end_stopped = {E::CancelTick, E::Save, E::PublishSessionCompleted, E::PublishModeChanged,
                                      E::RequestPlay};
  PomodoroSettings zero_work = d;
  zero_work.work_duration = 0;
  PomodoroSettings long_break_30 = d;
  long_break_30.long_break_duration = 30;
  // A tick takes one second off, and the session ends when the result is 0 or less. After work the
  // count rises and is checked against the setting: 3 becomes 4, a multiple of 4, so a long break
  // of 900 seconds follows; a setting of 0 or less gives only short breaks. In the wrap rows, the
  // lowest value minus one is the highest, which is above 0, so nothing ends. The highest count
  // plus one is the lowest, still a multiple of 4, hence a long break.
  const std::vector<MachineCase> cases = {
      {"start", st("work", 1500, 0, false), d, Event::Start, st("work", 1500, 0, true), {E::Save, E::RegisterTick}},
      {"start while running", st("work", 900, 2, true), d, Event::Start, st("work", 900, 2, true), {}},
      {"pause",
       st("short_break", 12, 1, true),
       d,
       Event::Pause,
       st("short_break", 12, 1, false),
       {E::Save, E::CancelTick}},
      {"pause while stopped", st("work", 12, 1, false), d, Event::Pause, st("work", 12, 1, false), {}},
      {"reset", st("long_break", 3, 8, true), d, Event::Reset, st("work", 1500, 0, false), {E::Save, E::CancelTick}},
      {"set mode keeps the cycles",
       st("work", 700, 3, true),
       d,
       Event::SetShortBreak,
       st("short_break", 300, 3, false),
       {E::Save, E::CancelTick}},
      {"settings while stopped",
       st("long_break", 5, 4, false),
       long_break_30,
       Event::SettingsChanged,
       st("long_break", 1800, 4, false),
       {E::Save}},
      {"settings while running",
       st("long_break", 5, 4, true),
       long_break_30,
       Event::SettingsChanged,
       st("long_break", 5, 4, true),
       {}},
      {"tick while stopped", st("work", 5, 0, false), d, Event::Tick, st("work", 5, 0, false), {}},
      {"tick", st("work", 2, 0, true), d, Event::Tick, st("work", 1, 0, true), {E::Save}},
      {"first work session ends", st("work", 1, 0, true), d, Event::Tick, st("short_break", 300, 1, true), end_running,
       SessionEnd{"work", 25, "short_break"}},
      {"fourth work session ends", st("work", 1, 3, true), d, Event::Tick, st("long_break", 900, 4, true), end_running,
       SessionEnd{"work", 25, "long_break"}},
      {"eighth work session ends", st("work", 1, 7, true), d, Event::Tick, st("long_break", 900, 8, true), end_running,
       SessionEnd{"work", 25, "long_break"}},
      {"long break every session", st("work", 1, 0, true), with(1, true), Event::Tick, st("long_break", 900, 1, true),
       end_running, SessionEnd{"work", 25, "long_break"}},
      {"no long breaks at 0", st("work", 1, 3, true), with(0, true), Event::Tick, st("short_break", 300, 4, true),
       end_running, SessionEnd{"work", 25, "short_break"}},
      {"no long breaks below 0", st("work", 1, 5, true), with(-3, true), Event::Tick, st("short_break", 300, 6, true),
       end_running, SessionEnd{"work", 25, "short_break"}},
      {"break ends", st("short_break", 1, 2, true), d, Event::Tick, st("work", 1500, 2, true), end_running,
       SessionEnd{"short_break", 5, "work"}},
      {"long break ends", st("long_break", 1, 4, true), d, Event::Tick, st("work", 1500, 4, true), end_running,
       SessionEnd{"long_break", 15, "work"}},
      {"auto stop", st("work", 1, 0, true), with(4, false), Event::Tick, st("short_break", 300, 1, false), end_stopped,
       SessionEnd{"work", 25, "short_break"}},
      {"unknown mode ends like a break", st("nap", 1, 2, true), d, Event::Tick, st("work", 1500, 2, true), end_running,
       SessionEnd{"nap", 25, "work"}},
      {"zero-minute work ends on its first tick", st("work", 0, 1, true), zero_work, Event::Tick,
       st("short_break", 300, 2, true), end_running, SessionEnd{"work", 0, "short_break"}},
      // Values from older data at the ends of the range wrap instead of overflowing.
      {"time left wraps", st("work", kMin, 0, true), d, Event::Tick, st("work", kMax, 0, true), {E::Save}},
      {"cycle count wraps", st("work", 1, kMax, true), d, Event::Tick, st("long_break", 900, kMin, true), end_running,
       SessionEnd{"work", 25, "long_break"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A copy, since apply changes the state it is given and the case itself is const.
    PomodoroState s = c.from;
    Step step = apply(c.event, s, c.settings);
    EXPECT_EQ(s, c.to);
    EXPECT_EQ(step.effects, c.effects);
    EXPECT_EQ(step.ended, c.ended);
  }
}

// Minutes times 60 can leave the 64-bit range, and signed overflow is undefined behaviour in C++.
// The expected values are therefore computed unsigned and converted back: the highest value times
// 60 wraps to -60, and the lowest times 60 wraps to 0.
TEST(PomodoroRecords, DurationProductsWrap) {
  PomodoroSettings s;
  s.work_duration = kMax;
  s.short_break_duration = kMin;
  // The smallest number of minutes whose product no longer fits: one less gives
  // 9223372036854775800, just below the maximum.
  s.long_break_duration = kMax / 60 + 1;
  EXPECT_EQ(mode_duration_secs(s, "work"), static_cast<std::int64_t>(static_cast<std::uint64_t>(kMax) * 60));
  EXPECT_EQ(mode_duration_secs(s, "short_break"), 0);
  EXPECT_EQ(mode_duration_secs(s, "long_break"),
            static_cast<std::int64_t>(static_cast<std::uint64_t>(kMax / 60 + 1) * 60));
  // A mode without a length of its own gets the work length, 25 * 60 = 1500.
  EXPECT_EQ(mode_duration_secs(PomodoroSettings{}, "anything"), 1500);
  // A row without a time falls back to the minutes given as the second argument, and that product
  // wraps in the same way.
  EXPECT_EQ(PomodoroState::from_row(Json::object(), kMax).time_left, mode_duration_secs(s, "work"));
}

// Each key of a patch stands alone: a value of the wrong type or out of range is dropped without
// an error, and the other keys still apply. That is why one case can hold several bad values at
// once.
TEST(PomodoroRecords, SettingsPatchIsReadKeyByKey) {
  struct Case {
    Json patch;
    // Makes the expected changes to a set of defaults. Left empty, it means that the patch must
    // change nothing.
    std::function<void(PomodoroSettings&)> expect;
  };
  const std::vector<Case> cases =
      {
          {{{"workDuration", 50}}, [](PomodoroSettings& s) { s.work_duration = 50; }},
          {{{"workDuration", 1440}, {"shortBreakDuration", 1}},
           [](PomodoroSettings& s) {
    s.work_duration = 1440;
    s.short_break_duration = 1;
           }},
          // Lengths outside whole minutes 1 to 1440 are refused like any wrong shape.
          {{{"workDuration", 0}, {"longBreakDuration", -5}, {"shortBreakDuration", 1441}}, nullptr},
          {{{"workDuration", 1.5}, {"sessionsUntilLongBreak", "4"}, {"longBreakDuration", nullptr}}, nullptr},
          {{{"sessionsUntilLongBreak", 6}}, [](PomodoroSettings& s) { s.sessions_until_long_break = 6; }},
          {{{"autoStartBreak", 1}}, nullptr},
          {{{"autoStartBreak", false}}, [](PomodoroSettings& s) { s.auto_start_break = false; }},
          {{{"alarmSound", 3}}, nullptr},
          {{{"alarmSound", "bell"}, {"alarmVolume", 2}},
           [](PomodoroSettings& s) {
    s.alarm_sound = "bell";
    s.alarm_volume = 2.0;
           }},
                          {{{"customAlarmName", "a.ogg"}, {"customAlarmStartOffset", 3}},
                           [](PomodoroSettings& s) {
    s.custom_alarm_name = "a.ogg";
    s.custom_alarm_start_offset = 3.0;
                           }},
      {Json::array({1}), nullptr}, {Json(nullptr), nullptr},
      };
  // Both sides start from defaults and whole records are compared, so a patch that touched a field
  // it does not name would fail as well.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.patch.dump());
    PomodoroSettings got;
    got.apply_patch(c.patch);
    PomodoroSettings want;
    if (c.expect) c.expect(want);
    EXPECT_EQ(got, want);
  }
  PomodoroSettings named;
  named.custom_alarm_name = "x";
  named.custom_alarm_data_url = "data:audio/ogg;base64,AA";
  // For the optional name, null means "clear it", whereas null for a length is ignored. The stored
  // sound data stays, because clearing the name does not touch it.
  named.apply_patch({{"customAlarmName", nullptr}});
  EXPECT_FALSE(named.custom_alarm_name);
  EXPECT_TRUE(named.custom_alarm_data_url);
}

TEST(PomodoroRecords, StoredRowsFallBackFieldByField) {
  const PomodoroSettings d;
  // An empty row gives the defaults except for the automatic start, which is true in a fresh
  // record and false when the column is missing.
  EXPECT_EQ(PomodoroSettings::from_row(Json::object()), [] {
    PomodoroSettings s;
    s.auto_start_break = false;  // a row without the column is not "no row"
    return s;
  }());
  // Whole-number columns want integers: 30.0 is not taken as 30 and the default 25 stands, and a
  // flag of 1.0 reads as false. A length of 0 is outside 1 to 1440 and falls back to 5. Volume and
  // offset are real numbers, so the integers 1 and 2 are accepted there.
  auto s = PomodoroSettings::from_row({{"work_duration", 30.0},
                                       {"short_break_duration", 0},
                                       {"long_break_duration", 20},
                                       {"auto_start_break", 1.0},
                                       {"alarm_volume", 1},
                                       {"custom_alarm_name", 5},
                                       {"custom_alarm_start_offset", 2}});
  EXPECT_EQ(s.work_duration, 25);
  EXPECT_EQ(s.short_break_duration, 5);
  EXPECT_EQ(s.long_break_duration, 20);
  EXPECT_FALSE(s.auto_start_break);
  EXPECT_EQ(s.alarm_volume, 1.0);
  EXPECT_FALSE(s.custom_alarm_name);
  EXPECT_EQ(s.custom_alarm_start_offset, 2.0);
  // Values of the right type are kept even when they make little sense, such as an unknown mode or
  // a negative time. Any non-zero integer means running.
  EXPECT_EQ(PomodoroState::from_row({{"mode", "siesta"}, {"time_left", -4}, {"is_running", 2}}, 25),
            st("siesta", -4, 0, true));
  // Here the types are wrong, so each field falls back: the mode to "work", the time to 10 * 60 =
  // 600 and the count to 0.
  EXPECT_EQ(PomodoroState::from_row({{"mode", 1}, {"time_left", 1.0}, {"cycle_count", "3"}}, 10),
            st("work", 600, 0, false));
  // The three custom alarm settings have no value here and are left out altogether, not written as
  // null.
  EXPECT_EQ(d.to_json(), Json({{"workDuration", 25},
                               {"shortBreakDuration", 5},
                               {"longBreakDuration", 15},
                               {"alarmSound", "classic"},
                               {"autoStartBreak", true},
                               {"sessionsUntilLongBreak", 4},
                               {"alarmVolume", 0.5}}));
}

// Unlike the patch and the stored row, this reader refuses the whole value at the first problem,
// so an import cannot store settings that were only half understood.
TEST(PomodoroRecords, OlderSettingsReaderIsStrict) {
  // Also covers what is tolerated: a null for the optional sound data, optional keys that are
  // missing and an unknown key, `theme`.
  const Json good = {{"workDuration", 30},   {"shortBreakDuration", 5},       {"longBreakDuration", 15},
                     {"alarmSound", "bell"}, {"autoStartBreak", false},       {"sessionsUntilLongBreak", 4},
                     {"alarmVolume", 0.7},   {"customAlarmDataUrl", nullptr}, {"theme", "dark"}};
  auto read = PomodoroSettings::from_json(good);
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(read->work_duration, 30);
  EXPECT_FALSE(read->custom_alarm_data_url);
  // The array form has nine elements in a fixed order, with the optional data URL and name before
  // the volume. The eight-element array among the bad values stops before the volume, hence
  // "invalid length 8".
  auto array = PomodoroSettings::from_json(Json::array({25, 5, 15, "x", true, 4, nullptr, "n", 0.5}));
  ASSERT_TRUE(array) << array.error();
  EXPECT_EQ(array->custom_alarm_name, "n");

  struct Bad {
    Json value;
    // A part of the message that is enough to tell which check refused the value; the full wording
    // is not pinned.
    const char* part;
  };
  auto without = [&](const char* key) {
    Json v = good;
    v.erase(key);
    return v;
  };
  auto changed = [&](const char* key, Json value) {
    Json v = good;
    v[key] = std::move(value);
    return v;
  };
  const std::vector<Bad> bad = {
      {without("alarmVolume"), "alarmVolume"},
      {changed("workDuration", 2.5), "floating point `2.5`"},
      {changed("workDuration", 0), "1 to 1440"},
      {changed("longBreakDuration", 1441), "1 to 1440"},
      {changed("autoStartBreak", 1), "expected a boolean"},
      {changed("customAlarmName", 3), "expected a string"},
      {Json::array({25, 5, 15, "x", true, 4, nullptr, nullptr}), "invalid length 8"},
      {Json("text"), "invalid type"},
  };
  for (const auto& b : bad) {
    SCOPED_TRACE(b.value.dump());
    auto got = PomodoroSettings::from_json(b.value);
    ASSERT_FALSE(got);
    EXPECT_THAT(got.error(), HasSubstr(b.part));
  }
}

// The real modules: the scheduler supplies the tick and the sound module is the one asked to play
// the alarm at the end of a session.
std::vector<core::ModuleFactory> all_three() {
  return {sched::scheduler_factory(), audio::audio_factory(), pomodoro_factory()};
}

TEST(PomodoroModule, StartRegistersTheTickAndASessionEndAnnouncesItself) {
  ModuleHarness h(all_three(), {}, "corvane.*");
  // The shortest length allowed. The timer is stopped, so the new setting also resets the time
  // left, to 60 seconds.
  h.call("corvane.pomodoro.set_settings", {{"patch", {{"workDuration", 1}}}});
  EXPECT_EQ(h.call("corvane.pomodoro.get_state"),
            Json({{"mode", "work"}, {"timeLeft", 60}, {"isRunning", false}, {"cycleCount", 0}}));
  EXPECT_EQ(h.call("corvane.pomodoro.start")["isRunning"], true);
  EXPECT_EQ(
      h.call("corvane.core.scheduler.list"),
      Json::array({{{"id", kTickId}, {"target_event", kTickEvent}, {"at", {{"kind", "interval"}, {"ms", 1000}}}}}));
  // The test counts the seconds itself from here.
  h.call("corvane.core.scheduler.unregister", {{"id", kTickId}});
  (void)h.events();
  // A real tick may have arrived between the start and the unregistering, so the number still to
  // go is read instead of assumed to be 60.
  const auto before = h.call("corvane.pomodoro.get_state")["timeLeft"].get<std::int64_t>();
  for (std::int64_t i = 0; i < before; ++i) h.publish(kTickEvent);
  // The request queues behind the ticks, so it answers after the last one.
  EXPECT_EQ(h.call("corvane.pomodoro.get_state"),
            Json({{"mode", "short_break"}, {"timeLeft", 300}, {"isRunning", true}, {"cycleCount", 1}}));
  // The table must agree with the reply: the state is saved as part of each tick, not only when
  // the timer stops.
  EXPECT_EQ(h.sql("SELECT mode, time_left, is_running, cycle_count FROM corvane_pomodoro__state"),
            std::vector<Json>({{{"mode", "short_break"}, {"time_left", 300}, {"is_running", 1}, {"cycle_count", 1}}}));
  h.call("corvane.pomodoro.pause");
  EXPECT_EQ(h.call("corvane.core.scheduler.list"), Json::array());
}

TEST(PomodoroModule, SessionEndPublishesBothEventsThenAsksForTheAlarm) {
  ModuleHarness h(all_three(), {}, "corvane.*");
  // With the automatic break off, the timer stops at the end of the session, so later ticks change
  // nothing.
  h.call("corvane.pomodoro.set_settings", {{"patch", {{"workDuration", 1}, {"autoStartBreak", false}}}});
  h.call("corvane.pomodoro.start");
  h.call("corvane.core.scheduler.unregister", {{"id", kTickId}});
  (void)h.events();
  // Sixty ticks are enough even if a real one came in before the unregistering: a tick too many
  // finds the timer stopped and is ignored.
  for (int i = 0; i < 60; ++i) h.publish(kTickEvent);
  // Besides checking the flag, this request waits behind the published ticks, so the events are
  // collected only after the last one was handled.
  EXPECT_EQ(h.call("corvane.pomodoro.get_state")["isRunning"], false);
  std::vector<std::pair<std::string, Json>> seen;
  // Takes out the test's own ticks and the scheduler's events. Whatever remains must be exactly
  // the three events of the session end.
  for (auto& e : h.events())
    if (e.first != kTickEvent && !e.first.starts_with("corvane.core.scheduler")) seen.push_back(std::move(e));
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[0], std::make_pair(std::string(kSessionCompletedEvent),
                                    Json({{"mode", "work"}, {"duration_min", 1}, {"next_mode", "short_break"}})));
  EXPECT_EQ(seen[1], std::make_pair(std::string(kModeChangedEvent), Json({{"from", "work"}, {"to", "short_break"}})));
  // In this request the missing custom sound is written as nulls, unlike in the settings, where
  // its keys are left out.
  EXPECT_EQ(seen[2], std::make_pair(std::string(audio::kPlayRequestEvent), Json({{"sound_id", "classic"},
                                                                                 {"volume", 0.5},
                                                                                 {"custom_data_url", nullptr},
                                                                                 {"custom_start_offset", nullptr}})));
}

TEST(PomodoroModule, MethodsAndTheirParameters) {
  ModuleHarness h(all_three());
  // Mode names are matched by exact case, and a bad one is refused here, although a stored row
  // with an unknown mode is accepted.
  EXPECT_THAT(h.error_of("corvane.pomodoro.set_mode", {{"mode", "Work"}}), HasSubstr("invalid params: bad mode: Work"));
  EXPECT_THAT(h.error_of("corvane.pomodoro.set_mode", {{"mode", 1}}), HasSubstr("invalid params: missing 'mode'"));
  EXPECT_THAT(h.error_of("corvane.pomodoro.set_mode"), HasSubstr("missing 'mode'"));
  EXPECT_THAT(h.error_of("corvane.pomodoro.set_settings"), HasSubstr("missing 'patch'"));
  EXPECT_THAT(h.error_of("corvane.pomodoro.stop"), HasSubstr("method not found: corvane.pomodoro.stop"));
  EXPECT_EQ(h.call("corvane.pomodoro.set_mode", {{"mode", "long_break"}}),
            Json({{"mode", "long_break"}, {"timeLeft", 900}, {"isRunning", false}, {"cycleCount", 0}}));
  // A patch that is there but null changes nothing and returns the settings; only a missing key is
  // an error.
  EXPECT_EQ(h.call("corvane.pomodoro.set_settings", {{"patch", nullptr}})["workDuration"], 25);
  // "resume" acts as a start: the timer runs again from the time it has left.
  EXPECT_EQ(h.call("corvane.pomodoro.resume")["isRunning"], true);
  // Changed while running, so the setting is stored at once but the current break keeps its
  // length.
  EXPECT_EQ(h.call("corvane.pomodoro.set_settings", {{"patch", {{"longBreakDuration", 40}}}})["longBreakDuration"], 40);
  EXPECT_EQ(h.call("corvane.pomodoro.get_state")["timeLeft"], 900);  // running: the new length waits
  h.call("corvane.pomodoro.reset");
  EXPECT_EQ(h.call("corvane.core.scheduler.list"), Json::array());

  // Set beforehand to show that the custom alarm call replaces only the sound data and the name.
  h.call("corvane.pomodoro.set_settings", {{"patch", {{"customAlarmStartOffset", 1.5}}}});
  Json custom = h.call("corvane.pomodoro.set_custom_alarm", {{"data_url", "data:audio/ogg;base64,AA"}, {"name", "a"}});
  EXPECT_EQ(custom["customAlarmName"], "a");
  // Called without parameters, it clears both the sound data and the name, while the offset stays
  // at 1.5.
  custom = h.call("corvane.pomodoro.set_custom_alarm");
  EXPECT_FALSE(custom.contains("customAlarmDataUrl"));
  EXPECT_FALSE(custom.contains("customAlarmName"));
  EXPECT_EQ(custom["customAlarmStartOffset"], 1.5);

  EXPECT_THAT(h.error_of("corvane.pomodoro.import_from_localstorage"), HasSubstr("missing 'json'"));
  EXPECT_THAT(h.error_of("corvane.pomodoro.import_from_localstorage", {{"json", {{"version", 0}}}}),
              HasSubstr("missing 'state' key"));
  EXPECT_THAT(h.error_of("corvane.pomodoro.import_from_localstorage", {{"json", "text"}}),
              HasSubstr("missing 'state' key"));
  // A state without pomodoro settings is not an error: there is simply nothing to import, and the
  // reply says so.
  EXPECT_EQ(h.call("corvane.pomodoro.import_from_localstorage", {{"json", {{"state", Json::object()}}}}),
            Json({{"settings_imported", false}}));
  Json older = {{"workDuration", 45},   {"shortBreakDuration", 10}, {"longBreakDuration", 20},
                {"alarmSound", "bell"}, {"autoStartBreak", false},  {"sessionsUntilLongBreak", 3}};
  // `alarmVolume` is missing, and the strict reader refuses the whole import. The next check shows
  // that the stored settings did not change.
  EXPECT_THAT(h.error_of("corvane.pomodoro.import_from_localstorage", {{"json", {{"state", {{"pomodoro", older}}}}}}),
              HasSubstr("pomodoro settings parse: "));
  EXPECT_EQ(h.call("corvane.pomodoro.get_settings")["workDuration"], 25);
  older["alarmVolume"] = 0.9;
  const Json state = h.call("corvane.pomodoro.get_state");
  EXPECT_EQ(h.call("corvane.pomodoro.import_from_localstorage", {{"json", {{"state", {{"pomodoro", older}}}}}}),
            Json({{"settings_imported", true}}));
  // The import replaces the settings as a whole. The offset of 1.5 set above would appear in the
  // reply if the two were merged.
  EXPECT_EQ(h.call("corvane.pomodoro.get_settings"), older);
  // Importing a work length of 45 minutes leaves the timer alone: the time left is not reset, as
  // it is when set_settings changes a stopped timer.
  EXPECT_EQ(h.call("corvane.pomodoro.get_state"), state);

  h.exec("DELETE FROM corvane_pomodoro__settings");
  EXPECT_EQ(h.call("corvane.pomodoro.reload_after_restore"),
            Json({{"mode", "work"}, {"timeLeft", 1500}, {"isRunning", false}, {"cycleCount", 0}}));
  // After a reload without a settings row the defaults are used in memory but not written, so
  // reading does not put a row into a database that was just restored.
  EXPECT_TRUE(h.sql("SELECT id FROM corvane_pomodoro__settings").empty());
}

// Creates only the state table and leaves the settings table to the module's load. `rows` is
// appended as further SQL, so it must be complete statements. It returns void because the ASSERT
// macros need that.
void prepared_tables(const std::filesystem::path& db, const std::string& rows) {
  sqlite3* c = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &c), SQLITE_OK);
  const std::string sql =
      "CREATE TABLE corvane_pomodoro__state (id TEXT PRIMARY KEY, mode TEXT NOT NULL DEFAULT 'work', time_left "
      "INTEGER NOT NULL DEFAULT 1500, is_running INTEGER NOT NULL DEFAULT 0, cycle_count INTEGER NOT NULL DEFAULT 0, "
      "updated_at_ms INTEGER NOT NULL DEFAULT 0);" +
      rows;
  ASSERT_EQ(sqlite3_exec(c, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(c);
}

TEST(PomodoroModule, ARestartMidSessionLeavesTheTimerStoppedWithItsTime) {
  ModuleHarness h(all_three(), [](const std::filesystem::path& db) {
    // A database as an interrupted session leaves it: a short break with 600 seconds to go, still
    // marked as running, after two finished work sessions.
    prepared_tables(db, "INSERT INTO corvane_pomodoro__state VALUES ('main', 'short_break', 600, 1, 2, 0);");
  });
  EXPECT_EQ(h.call("corvane.pomodoro.get_state"),
            Json({{"mode", "short_break"}, {"timeLeft", 600}, {"isRunning", false}, {"cycleCount", 2}}));
  // The flag is corrected in the table too, not only in memory, so the file no longer claims a
  // running timer for which no tick is registered.
  EXPECT_EQ(h.sql("SELECT is_running FROM corvane_pomodoro__state"), std::vector<Json>({{{"is_running", 0}}}));
  // The prepared file had no settings, and the load created the table with its 'main' row.
  EXPECT_EQ(h.sql("SELECT work_duration FROM corvane_pomodoro__settings WHERE id = 'main'").size(), 1u);
}

// Disabling and enabling again keeps the module object, without a new load.
TEST(PomodoroModule, ASessionRunningWhenTheModuleIsDisabledIsStoppedWithItsTimeAndStartsAtOnceAfterwards) {
  ModuleHarness h(all_three(), {}, "corvane.*");
  auto& manager = h.manager();
  h.call("corvane.pomodoro.set_settings", {{"patch", {{"workDuration", 1}}}});
  h.call("corvane.pomodoro.start");
  // Five ticks from the test take 60 seconds down to 55, far enough from a full session to show
  // that the time is kept and not reset.
  for (int i = 0; i < 5; ++i) h.publish(kTickEvent);
  ASSERT_EQ(h.call("corvane.pomodoro.get_state")["timeLeft"], 55);

  // The second round disables a session that was started after the first one was enabled again, so
  // the stop has to work more than once on the same module object.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_TRUE(h.runtime().block_on(manager.disable(kModuleId)));
    ASSERT_TRUE(h.runtime().block_on(manager.enable(kModuleId)));
    // The first round publishes one tick after its start, so the second one begins with 54.
    const std::int64_t left = round == 0 ? 55 : 54;
    EXPECT_EQ(h.call("corvane.pomodoro.get_state"),
              Json({{"mode", "work"}, {"timeLeft", left}, {"isRunning", false}, {"cycleCount", 0}}));
    // In the first round the tick was still registered when the module was disabled, so an empty
    // list shows that disabling cancelled it.
    EXPECT_EQ(h.call("corvane.core.scheduler.list"), Json::array());

    // One press starts it, with its tick, from the time it had.
    EXPECT_EQ(h.call("corvane.pomodoro.start")["isRunning"], true);
    EXPECT_EQ(h.call("corvane.core.scheduler.list").size(), 1u);
    // With the scheduler's tick gone, only the test's own tick counts, and the time falls by
    // exactly one.
    h.call("corvane.core.scheduler.unregister", {{"id", kTickId}});
    h.publish(kTickEvent);
    EXPECT_EQ(h.call("corvane.pomodoro.get_state")["timeLeft"], left - 1);
    if (round == 0) continue;  // left running for the next round's disable
    // And one press pauses it.
    EXPECT_EQ(h.call("corvane.pomodoro.pause")["isRunning"], false);
    EXPECT_EQ(h.call("corvane.core.scheduler.list"), Json::array());
  }
}

// A scheduler that is there but refuses every registration.
class RefusingScheduler final : public core::Module {
 public:
  // Uses the real scheduler's id, so that the pomodoro's calls reach this class instead.
  std::string id() const override { return sched::kModuleId; }
  std::string name() const override { return "Scheduler"; }
  std::vector<std::string> methods() const override { return {"register", "unregister"}; }
  const std::vector<core::TableSchema>& table_schemas() const override { return schemas_; }
  asio::awaitable<std::expected<void, core::ModuleError>> on_load(core::ModuleContext) override {
    co_return std::expected<void, core::ModuleError>{};
  }
  asio::awaitable<std::expected<void, core::ModuleError>> handle_event(core::ModuleEvent) override {
    co_return std::expected<void, core::ModuleError>{};
  }
  asio::awaitable<std::expected<core::ModuleReply, core::ModuleError>> handle_request(
      core::ModuleRequest request) override {
    // The dot matters: "unregister" also ends in "register", but not in ".register". Cancelling
    // therefore still succeeds and only registering fails.
    if (request.method.ends_with(".register")) co_return std::unexpected(core::ModuleError::internal("timers down"));
    co_return core::ModuleReply::ok(request.id, Json({{"removed", false}}));
  }

 private:
  // Stays empty, as this scheduler has no tables. It is a member because table_schemas returns a
  // reference, which must outlive the call.
  std::vector<core::TableSchema> schemas_;
};

TEST(PomodoroModule, StartFailsAndStaysStoppedWhenTheTickCannotBeRegistered) {
  ModuleHarness h({[] { return std::make_unique<RefusingScheduler>(); }, audio::audio_factory(), pomodoro_factory()});
  // The scheduler's own message reaches the caller, so a failed start can be told from one that
  // worked.
  EXPECT_THAT(h.error_of("corvane.pomodoro.start"), HasSubstr("timers down"));
  // A start saves the running state before it registers the tick, so a refusal has to take that
  // back. Otherwise the timer would show as running while no tick ever moved it.
  EXPECT_EQ(h.call("corvane.pomodoro.get_state")["isRunning"], false);
  // The stored row has to be put back as well, not only the state in memory.
  EXPECT_EQ(h.sql("SELECT is_running FROM corvane_pomodoro__state"), std::vector<Json>({{{"is_running", 0}}}));
}

TEST(PomodoroModule, BeforeLoadEveryRequestFails) {
  core::async::Runtime rt(1);
  PomodoroModule module;
  // The module is called directly, without a manager, so on_load has not run and there is no
  // context to work with.
  auto reply = rt.block_on(module.handle_request({"corvane.pomodoro.get_state", "unknown", "1", Json::object()}));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().to_string(), "internal error: pomodoro ctx not initialized");
  auto ticked = rt.block_on(module.handle_event({kTickEvent, std::nullopt, Json::object()}));
  EXPECT_TRUE(ticked);  // a stopped timer ignores the tick before anything else
  rt.stop();
}

}  // namespace
