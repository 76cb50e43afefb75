// The timer's transitions as pure steps: each changes the in-memory state
// and lists, in order, what the module must then do. The module carries the
// effects out (see module.cpp) and stops at the first save or publish that
// fails.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "modules/pomodoro/records.h"

namespace corvane::modules::pomodoro {

inline constexpr const char* kTickId = "corvane.pomodoro.tick";
inline constexpr const char* kTickEvent = "corvane.pomodoro.internal_tick";
inline constexpr const char* kSessionCompletedEvent = "corvane.pomodoro.session_completed";
inline constexpr const char* kModeChangedEvent = "corvane.pomodoro.mode_changed";

enum class Effect { Save, RegisterTick, CancelTick, PublishSessionCompleted, PublishModeChanged, RequestPlay };

struct SessionEnd {
  std::string completed;
  std::int64_t duration_min = 0;
  std::string next_mode;
  bool operator==(const SessionEnd&) const = default;
};

struct Step {
  std::vector<Effect> effects;
  std::optional<SessionEnd> ended;
  bool operator==(const Step&) const = default;
};

Step start(PomodoroState& state);
Step pause(PomodoroState& state);
Step reset(PomodoroState& state, const PomodoroSettings& settings);
// `mode` is one of the three modes; the caller refuses any other text.
Step set_mode(PomodoroState& state, const PomodoroSettings& settings, const std::string& mode);
Step settings_changed(PomodoroState& state, const PomodoroSettings& settings);
// One tick event: one second off a running timer, and the session's end
// when that was its last second.
Step tick(PomodoroState& state, const PomodoroSettings& settings);

Json session_completed_payload(const SessionEnd& end);
Json mode_changed_payload(const SessionEnd& end);
Json play_request(const PomodoroSettings& settings);
Json tick_registration();
Json tick_removal();

}  // namespace corvane::modules::pomodoro
