// The pomodoro module, "corvane.pomodoro": the work and break timer on the
// scheduler's one-second tick, its settings and its state.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/module.h"
#include "modules/pomodoro/records.h"
#include "modules/pomodoro/store.h"
#include "modules/pomodoro/timer.h"

namespace corvane::modules::pomodoro {

inline constexpr const char* kModuleId = "corvane.pomodoro";

// Requests are answered from the records held here; the database rows are written so that the next
// `on_load` can pick them up.
class PomodoroModule final : public core::Module {
 public:
  // The defaults, the table declaration and no context.
  PomodoroModule();

  std::string id() const override { return kModuleId; }
  std::string name() const override { return "Pomodoro"; }
  // Both receive requests from this module: the scheduler to add and remove the tick, the audio
  // module to play the alarm.
  std::vector<std::string> dependencies() const override { return {"corvane.core.scheduler", "corvane.core.audio"}; }
  std::vector<std::string> subscriptions() const override { return {kTickEvent}; }
  std::vector<std::string> methods() const override;
  const std::vector<core::TableSchema>& table_schemas() const override { return schemas_; }

  asio::awaitable<std::expected<void, core::ModuleError>> on_load(core::ModuleContext ctx) override;
  asio::awaitable<std::expected<void, core::ModuleError>> on_unload() override;
  // Topics other than the tick are accepted and ignored.
  asio::awaitable<std::expected<void, core::ModuleError>> handle_event(core::ModuleEvent event) override;
  asio::awaitable<std::expected<core::ModuleReply, core::ModuleError>> handle_request(
      core::ModuleRequest request) override;

  // Refers to the live record, so its values change with later requests.
  const PomodoroSettings& settings() const { return settings_; }
  const PomodoroState& state() const { return state_; }

 private:
  // Needs `ctx_` to be set.
  asio::awaitable<Result<void>> carry_out(const Step& step);
  // Stands in for `carry_out` when starting, because a failed registration must reach the caller.
  asio::awaitable<Result<void>> start_timer();
  // The state once `step` (or a start) is carried out.
  asio::awaitable<Result<Json>> state_after(Step step);
  asio::awaitable<Result<Json>> state_after_start();
  asio::awaitable<Result<void>> cancel_tick();
  asio::awaitable<Result<Json>> reload_after_restore();
  asio::awaitable<Result<Json>> set_settings(const Json& params);
  asio::awaitable<Result<Json>> set_mode(const Json& params);
  asio::awaitable<Result<Json>> set_custom_alarm(const Json& params);
  asio::awaitable<Result<Json>> import_settings(const Json& params);

  // Holds the member defaults until `on_load` puts the stored settings in their place.
  PomodoroSettings settings_;
  // Kept as a member because `table_schemas` hands out a reference to it.
  std::vector<core::TableSchema> schemas_;
  PomodoroState state_;
  // Empty until `on_load` has succeeded, and kept after `on_unload`; an empty one is reported as
  // not initialized.
  std::optional<core::ModuleContext> ctx_;
};

core::ModuleFactory pomodoro_factory();

}  // namespace corvane::modules::pomodoro
