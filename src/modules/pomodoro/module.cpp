/*
 * Runs the pomodoro timer as a module: requests and scheduler ticks change the settings and state
 * held in memory, and the results are stored, published or sent on to the scheduler and audio
 * modules. The timer functions alter the state and return a step, whose effects `carry_out`
 * performs; starting has its own path because it must see whether the tick was registered.
 * `on_load` has to succeed first, since it fills in the context that requests need. Settings live
 * both in memory and in their row, so code that writes the row directly must reload the copy.
 */
#include "modules/pomodoro/module.h"

#include <memory>
#include <string_view>
#include <utility>

#include "modules/pomodoro/migration.h"

namespace corvane::modules::pomodoro {

namespace {

using core::ModuleError;

constexpr const char* kRegisterMethod = "corvane.core.scheduler.register";
constexpr const char* kUnregisterMethod = "corvane.core.scheduler.unregister";
constexpr const char* kPlayMethod = "corvane.core.audio.play";

// Gives a pointer into `params`, good only while that document lives. A key holding null still
// counts as present.
const Json* param(const Json& params, const char* key) {
  if (!params.is_object()) return nullptr;
  auto it = params.find(key);
  return it == params.end() ? nullptr : &*it;
}

std::optional<std::string> text_param(const Json& params, const char* key) {
  const Json* v = param(params, key);
  return v && v->is_string() ? std::optional<std::string>(v->get<std::string>()) : std::nullopt;
}

}  // namespace

PomodoroModule::PomodoroModule() : schemas_(pomodoro_table_schemas()) {}

// These are the route names of `handle_request`; a new method goes in both lists.
std::vector<std::string> PomodoroModule::methods() const {
  return {"get_state",
          "start",
          "pause",
          "resume",
          "reset",
          "get_settings",
          "reload_after_restore",
          "set_settings",
          "set_mode",
          "set_custom_alarm",
          "import_from_localstorage"};
}

// The scheduler's reply is dropped, so the one error reported here is a missing context.
asio::awaitable<Result<void>> PomodoroModule::cancel_tick() {
  if (!ctx_) co_return std::unexpected(ModuleError::internal("pomodoro ctx not initialized"));
  (void)co_await ctx_->request(kUnregisterMethod, tick_removal());
  co_return Result<void>{};
}

// Effects run in the order the step lists them. The first failed save or publish ends the run and
// leaves the later effects undone, while the replies to register, cancel and play requests are
// ignored.
asio::awaitable<Result<void>> PomodoroModule::carry_out(const Step& step) {
  for (const Effect effect : step.effects) {
    switch (effect) {
      case Effect::Save:
        if (auto saved = co_await store::save_state(ctx_->qiv, state_); !saved) co_return saved;
        break;
      case Effect::RegisterTick:
        (void)co_await ctx_->request(kRegisterMethod, tick_registration());
        break;
      case Effect::CancelTick:
        (void)co_await cancel_tick();
        break;
      // A step listing this effect or the mode change must have `ended` set, since both payloads
      // are built from it.
      case Effect::PublishSessionCompleted:
        if (auto sent = co_await ctx_->publish(kSessionCompletedEvent, session_completed_payload(*step.ended)); !sent)
          co_return std::unexpected(ModuleError(std::move(sent.error())));
        break;
      case Effect::PublishModeChanged:
        if (auto sent = co_await ctx_->publish(kModeChangedEvent, mode_changed_payload(*step.ended)); !sent)
          co_return std::unexpected(ModuleError(std::move(sent.error())));
        break;
      case Effect::RequestPlay:
        (void)co_await ctx_->request(kPlayMethod, play_request(settings_));
        break;
    }
  }
  co_return Result<void>{};
}

// A timer whose tick could not be registered would show running and never
// count down: it is stopped again and the caller learns why.
asio::awaitable<Result<void>> PomodoroModule::start_timer() {
  // `start` has already worked on `state_` when its effects are looked at. An empty list counts as
  // success, without a write or a registration.
  if (start(state_).effects.empty()) co_return Result<void>{};
  if (auto saved = co_await store::save_state(ctx_->qiv, state_); !saved) co_return saved;
  auto registered = co_await ctx_->request(kRegisterMethod, tick_registration());
  if (registered) co_return Result<void>{};
  // Taken back in memory and then saved again, so that the row saved above does not outlast the
  // failed registration.
  state_.is_running = false;
  if (auto saved = co_await store::save_state(ctx_->qiv, state_); !saved) co_return saved;
  co_return std::unexpected(ModuleError(std::move(registered.error())));
}

// Cancels the tick before the state is replaced. The settings are read from the database, but the
// stored timer state is not: a fresh work session overwrites it, with 1500 seconds left for a work
// length of 25 minutes.
asio::awaitable<Result<Json>> PomodoroModule::reload_after_restore() {
  (void)co_await cancel_tick();
  auto loaded = co_await store::load_settings(ctx_->qiv);
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  settings_ = std::move(*loaded);
  state_ = PomodoroState::fresh(settings_);
  if (auto saved = co_await store::save_state(ctx_->qiv, state_); !saved)
    co_return std::unexpected(std::move(saved.error()));
  co_return state_.to_json();
}

asio::awaitable<Result<Json>> PomodoroModule::set_settings(const Json& params) {
  const Json* patch = param(params, "patch");
  if (!patch) co_return std::unexpected(ModuleError::invalid_params("missing 'patch'"));
  // A patch that is no object changes nothing, yet the settings are still saved and the step below
  // still runs.
  settings_.apply_patch(*patch);
  if (auto saved = co_await store::save_settings(ctx_->qiv, settings_); !saved)
    co_return std::unexpected(std::move(saved.error()));
  if (auto done = co_await carry_out(settings_changed(state_, settings_)); !done)
    co_return std::unexpected(std::move(done.error()));
  co_return settings_.to_json();
}

asio::awaitable<Result<Json>> PomodoroModule::set_mode(const Json& params) {
  auto mode = text_param(params, "mode");
  if (!mode) co_return std::unexpected(ModuleError::invalid_params("missing 'mode'"));
  // Rejected here because `mode_minutes` would take unknown text for work.
  if (!is_mode(*mode)) co_return std::unexpected(ModuleError::invalid_params("bad mode: " + *mode));
  // The namespace is spelled out because the member function of the same name hides the free one.
  if (auto done = co_await carry_out(pomodoro::set_mode(state_, settings_, *mode)); !done)
    co_return std::unexpected(std::move(done.error()));
  co_return state_.to_json();
}

// Replaces both values at once: a request without `name` clears the stored name. The start offset
// stays as it was.
asio::awaitable<Result<Json>> PomodoroModule::set_custom_alarm(const Json& params) {
  settings_.custom_alarm_data_url = text_param(params, "data_url");
  settings_.custom_alarm_name = text_param(params, "name");
  if (auto saved = co_await store::save_settings(ctx_->qiv, settings_); !saved)
    co_return std::unexpected(std::move(saved.error()));
  co_return settings_.to_json();
}

asio::awaitable<Result<Json>> PomodoroModule::import_settings(const Json& params) {
  const Json* document = param(params, "json");
  if (!document) co_return std::unexpected(ModuleError::invalid_params("missing 'json'"));
  auto imported = co_await import_from_localstorage(ctx_->qiv, *document);
  if (!imported) co_return std::unexpected(std::move(imported.error()));
  // The import writes the row, not `settings_`, so the copy in memory is read again.
  auto loaded = co_await store::load_settings(ctx_->qiv);
  if (!loaded) co_return std::unexpected(std::move(loaded.error()));
  settings_ = std::move(*loaded);
  co_return imported->to_json();
}

// Settings are loaded before the state because the work length supplies the time left when none is
// stored. `ctx_` is assigned last, after the final use of `ctx.qiv`, so a first load that fails
// leaves it empty and requests are refused.
asio::awaitable<std::expected<void, ModuleError>> PomodoroModule::on_load(core::ModuleContext ctx) {
  auto settings = co_await store::load_settings(ctx.qiv);
  if (!settings) co_return std::unexpected(std::move(settings.error()));
  settings_ = std::move(*settings);
  // Writes back what was read, so that the row exists from now on and holds the fallbacks in place
  // of unusable values.
  if (auto saved = co_await store::save_settings(ctx.qiv, settings_); !saved)
    co_return std::unexpected(std::move(saved.error()));
  auto state = co_await store::load_state(ctx.qiv, settings_.work_duration);
  if (!state) co_return std::unexpected(std::move(state.error()));
  state_ = std::move(*state);
  // A timer never resumes by itself after a restart.
  if (state_.is_running) {
    state_.is_running = false;
    if (auto saved = co_await store::save_state(ctx.qiv, state_); !saved)
      co_return std::unexpected(std::move(saved.error()));
  }
  ctx_ = std::move(ctx);
  co_return std::expected<void, ModuleError>{};
}

// Enabling the module again reuses this object without `on_load`, so a timer
// left running here would have no tick after it: it stops with its time
// left, as a restart leaves it. The row is not written; the next change or
// the next start's `on_load` brings it in line.
asio::awaitable<std::expected<void, ModuleError>> PomodoroModule::on_unload() {
  (void)co_await cancel_tick();
  state_.is_running = false;
  co_return std::expected<void, ModuleError>{};
}

asio::awaitable<std::expected<void, ModuleError>> PomodoroModule::handle_event(core::ModuleEvent event) {
  if (event.topic != kTickEvent) co_return std::expected<void, ModuleError>{};
  Step step = tick(state_, settings_);
  // A step without effects ends here, with no write and no event.
  if (step.effects.empty()) co_return std::expected<void, ModuleError>{};
  if (!ctx_) co_return std::unexpected(ModuleError::internal("pomodoro ctx not initialized"));
  co_return co_await carry_out(step);
}

asio::awaitable<std::expected<core::ModuleReply, ModuleError>> PomodoroModule::handle_request(
    core::ModuleRequest request) {
  // Checked once ahead of the routes, as handlers such as `set_settings` use `ctx_` without
  // testing it.
  if (!ctx_) co_return std::unexpected(ModuleError::internal("pomodoro ctx not initialized"));
  // The table lives in this coroutine's frame and its lambdas capture `this`, so the answer is
  // awaited here. `start` and `resume` share one path.
  const core::MethodRoute routes[] = {
      {"get_state", [this](Json&) { return core::answered(state_.to_json()); }},
      {"start", [this](Json&) { return state_after_start(); }},
      {"resume", [this](Json&) { return state_after_start(); }},
      {"pause", [this](Json&) { return state_after(pause(state_)); }},
      {"reset", [this](Json&) { return state_after(reset(state_, settings_)); }},
      {"get_settings", [this](Json&) { return core::answered(settings_.to_json()); }},
      {"reload_after_restore", [this](Json&) { return reload_after_restore(); }},
      {"set_settings", [this](Json& p) { return set_settings(p); }},
      {"set_mode", [this](Json& p) { return set_mode(p); }},
      {"set_custom_alarm", [this](Json& p) { return set_custom_alarm(p); }},
      {"import_from_localstorage", [this](Json& p) { return import_settings(p); }},
  };
  co_return co_await core::answer_request(std::move(request), routes);
}

// Takes the step by value: an asio awaitable runs only once awaited, when a temporary made in the
// route lambda would be gone.
asio::awaitable<Result<Json>> PomodoroModule::state_after(Step step) {
  auto done = co_await carry_out(step);
  if (!done) co_return std::unexpected(std::move(done.error()));
  co_return state_.to_json();
}

asio::awaitable<Result<Json>> PomodoroModule::state_after_start() {
  auto done = co_await start_timer();
  if (!done) co_return std::unexpected(std::move(done.error()));
  co_return state_.to_json();
}

core::ModuleFactory pomodoro_factory() {
  return [] { return std::make_unique<PomodoroModule>(); };
}

}  // namespace corvane::modules::pomodoro
