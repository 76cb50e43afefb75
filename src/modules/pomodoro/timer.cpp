#include "modules/pomodoro/timer.h"

namespace corvane::modules::pomodoro {

namespace {

Step complete_session(PomodoroState& state, const PomodoroSettings& settings) {
  SessionEnd end;
  end.completed = state.mode;
  end.duration_min = mode_minutes(settings, end.completed);
  if (end.completed == kWork) {
    state.cycle_count = wrapping_add(state.cycle_count, 1);
    const std::int64_t every = settings.sessions_until_long_break;
    // every > 0 here, so the remainder cannot overflow.
    end.next_mode = every <= 0 ? kShortBreak : (state.cycle_count % every == 0 ? kLongBreak : kShortBreak);
  } else {
    end.next_mode = kWork;
  }
  state.mode = end.next_mode;
  state.time_left = mode_duration_secs(settings, state.mode);
  Step step;
  if (settings.auto_start_break) {
    state.is_running = true;
  } else {
    state.is_running = false;
    step.effects.push_back(Effect::CancelTick);
  }
  step.effects.insert(step.effects.end(),
                      {Effect::Save, Effect::PublishSessionCompleted, Effect::PublishModeChanged, Effect::RequestPlay});
  step.ended = std::move(end);
  return step;
}

}  // namespace

Step start(PomodoroState& state) {
  if (state.is_running) return {};
  state.is_running = true;
  return Step{{Effect::Save, Effect::RegisterTick}, std::nullopt};
}

Step pause(PomodoroState& state) {
  if (!state.is_running) return {};
  state.is_running = false;
  return Step{{Effect::Save, Effect::CancelTick}, std::nullopt};
}

Step reset(PomodoroState& state, const PomodoroSettings& settings) {
  state = PomodoroState::fresh(settings);
  return Step{{Effect::Save, Effect::CancelTick}, std::nullopt};
}

Step set_mode(PomodoroState& state, const PomodoroSettings& settings, const std::string& mode) {
  state.is_running = false;
  state.mode = mode;
  state.time_left = mode_duration_secs(settings, mode);
  return Step{{Effect::Save, Effect::CancelTick}, std::nullopt};
}

Step settings_changed(PomodoroState& state, const PomodoroSettings& settings) {
  if (state.is_running) return {};
  state.time_left = mode_duration_secs(settings, state.mode);
  return Step{{Effect::Save}, std::nullopt};
}

Step tick(PomodoroState& state, const PomodoroSettings& settings) {
  if (!state.is_running) return {};
  state.time_left = wrapping_add(state.time_left, -1);
  if (state.time_left > 0) return Step{{Effect::Save}, std::nullopt};
  return complete_session(state, settings);
}

Json session_completed_payload(const SessionEnd& end) {
  Json out = Json::object();
  out["mode"] = end.completed;
  out["duration_min"] = end.duration_min;
  out["next_mode"] = end.next_mode;
  return out;
}

Json mode_changed_payload(const SessionEnd& end) {
  Json out = Json::object();
  out["from"] = end.completed;
  out["to"] = end.next_mode;
  return out;
}

Json play_request(const PomodoroSettings& s) {
  Json out = Json::object();
  out["sound_id"] = s.alarm_sound;
  out["volume"] = s.alarm_volume;
  out["custom_data_url"] = s.custom_alarm_data_url ? Json(*s.custom_alarm_data_url) : Json(nullptr);
  out["custom_start_offset"] = s.custom_alarm_start_offset ? Json(*s.custom_alarm_start_offset) : Json(nullptr);
  return out;
}

Json tick_registration() {
  Json at = Json::object();
  at["kind"] = "interval";
  at["ms"] = 1000;
  Json out = Json::object();
  out["id"] = kTickId;
  out["target_event"] = kTickEvent;
  out["at"] = std::move(at);
  return out;
}

Json tick_removal() {
  Json out = Json::object();
  out["id"] = kTickId;
  return out;
}

}  // namespace corvane::modules::pomodoro
