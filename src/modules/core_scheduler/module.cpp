/*
 * Runs one timer coroutine per registration and publishes that registration's event on the bus
 * whenever it falls due. on_load stores the context and restarts a timer for each saved row;
 * register saves the row and then starts its timer, and unregister deletes the row and then stops
 * it. A timer shares a TimerState with the TimerHandle kept in timers_, and through it the module
 * asks the task to stop and learns that it has ended. on_unload aborts the timers and waits a
 * limited time for them to finish.
 */
#include "modules/core_scheduler/module.h"

#include <atomic>
#include <cassert>
#include <stdexcept>
#include <string_view>
#include <utility>

#include "core/async/runtime.h"
#include "core/log.h"
#include "modules/core_scheduler/timetable.h"

namespace corvane::modules::core_scheduler {

namespace {

using core::ModuleError;

constexpr const char* kLogTarget = "corvane_lib::modules::core_scheduler::module";
constexpr const char* kModuleLogTarget = "corvane_lib::core::module";

// The time is read when the event is sent, not when it was due: a firing due at 10 s but sent at
// 12 s carries 12 s.
Json fired_payload(const Registration& reg) {
  Json out = Json::object();
  out["id"] = reg.id;
  out["fired_at_unix_ms"] = now_unix_ms();
  if (reg.payload) out["payload"] = *reg.payload;
  return out;
}

Json registered_reply(const std::string& id) {
  Json out = Json::object();
  out["id"] = id;
  out["registered_at_unix_ms"] = now_unix_ms();
  return out;
}

Json removed_reply(bool removed) {
  Json out = Json::object();
  out["removed"] = removed;
  return out;
}

}  // namespace

namespace detail {

// Shared by the handle and the running task, so it outlives whichever goes first. The flags are
// atomic because abort() and ended() may be called from outside the strand.
struct TimerState {
  explicit TimerState(asio::strand<asio::io_context::executor_type> s) : strand(std::move(s)) {}
  asio::strand<asio::io_context::executor_type> strand;
  asio::cancellation_signal signal;  // emitted only on the strand
  std::atomic<bool> aborted{false};
  std::atomic<bool> ended{false};
};

// The timetable's clock and firing on the runtime: steady timers, the bus.
class RuntimeTimerEnv {
 public:
  // timer_ is built from the member state_, as the parameter has been moved from by then. This
  // works only while state_ is declared before timer_.
  RuntimeTimerEnv(std::shared_ptr<TimerState> state, core::BusHandle bus, Registration reg)
      : state_(std::move(state)), bus_(std::move(bus)), reg_(std::move(reg)), timer_(state_->strand) {}

  std::chrono::steady_clock::time_point now() const { return std::chrono::steady_clock::now(); }
  std::int64_t wall_ms() const { return now_unix_ms(); }

  // Returns true only when the due time was reached without an abort. A due time already past
  // completes at once, which is how run_interval catches up on late firings.
  asio::awaitable<bool> wait_until(std::chrono::steady_clock::time_point due) {
    if (state_->aborted) co_return false;
    timer_.expires_at(due);
    asio::error_code ec;
    co_await timer_.async_wait(asio::redirect_error(asio::use_awaitable, ec));
    // The flag is checked again because an abort can arrive after the timer expired but before
    // this coroutine resumed; `ec` alone would then show no error.
    co_return !ec && !state_->aborted;
  }

  // A failed publish is logged and dropped, so the timetable goes on to the next firing. The abort
  // check matters for minute-aligned timers, which fire before their first wait.
  asio::awaitable<void> fire() {
    if (state_->aborted) co_return;
    auto published = co_await bus_.publish(reg_.target_event, fired_payload(reg_));
    if (!published)
      core::log_target(kLogTarget)
          ->warn("[corvane.core.scheduler] publish to {} failed: {}", reg_.target_event, published.error().to_string());
  }

  const Registration& registration() const { return reg_; }

 private:
  std::shared_ptr<TimerState> state_;
  core::BusHandle bus_;
  Registration reg_;
  asio::steady_timer timer_;
};

// `env` lives in this coroutine's frame, so the loops can use it by reference until they return.
// An interval of 5000 ms first fires after 5 s, while a minute-aligned timer fires at once, also
// when replayed by on_load.
asio::awaitable<void> run_timer(std::shared_ptr<TimerState> state, core::BusHandle bus, Registration reg) {
  RuntimeTimerEnv env(state, std::move(bus), std::move(reg));
  if (const auto* i = std::get_if<Interval>(&env.registration().at.at))
    co_await run_interval(i->ms, env);
  else
    co_await run_minute_aligned(std::get<MinuteAligned>(env.registration().at.at).second, env);
}

}  // namespace detail

void TimerHandle::abort() const {
  if (!state_) return;
  // The flag goes first so the task sees the abort even before the posted signal runs. The signal
  // is emitted on the strand because it must not be used concurrently with the task, and the
  // captured `s` keeps the state alive after the handle is erased.
  state_->aborted = true;
  asio::post(state_->strand, [s = state_] { s->signal.emit(asio::cancellation_type::terminal); });
}

// An empty handle counts as ended, so waiting on it never blocks.
bool TimerHandle::ended() const { return !state_ || state_->ended; }

TimerHandle spawn_timer_task(const asio::any_io_executor& executor, core::BusHandle bus, Registration reg) {
  // A strand of its own on the runtime's context, so a timer runs beside the
  // module's task rather than inside it.
  auto& context = static_cast<asio::io_context&>(asio::query(executor, asio::execution::context));
  auto state = std::make_shared<detail::TimerState>(asio::make_strand(context));
  // The slot links the signal to the coroutine. The handler ignores the exception, so `ended` is
  // set whether the task returned or threw.
  asio::co_spawn(
      state->strand, detail::run_timer(state, std::move(bus), std::move(reg)),
      asio::bind_cancellation_slot(state->signal.slot(), [state](std::exception_ptr) { state->ended = true; }));
  return TimerHandle(state);
}

SchedulerModule::SchedulerModule() : schemas_(scheduler_table_schemas()) {}

// Replaces any timer with the same id, so one id never has two entries. abort() does not wait, so
// the old task may still be finishing a publish when the new one starts. `reg` must stay alive
// until this coroutine is done.
asio::awaitable<void> SchedulerModule::spawn_timer(const Registration& reg) {
  if (auto it = timers_.find(reg.id); it != timers_.end()) {
    it->second.abort();
    timers_.erase(it);
  }
  assert(ctx_ && "ctx must be set before spawn_timer");
  // Keeps the check in builds where NDEBUG removes the assert.
  if (!ctx_) throw std::logic_error("ctx must be set before spawn_timer");
  auto executor = co_await asio::this_coro::executor;
  timers_[reg.id] = spawn_timer_task(executor, ctx_->bus, reg);
}

asio::awaitable<std::expected<void, ModuleError>> SchedulerModule::on_load(core::ModuleContext ctx) {
  // Must come first: loading the rows and spawn_timer both use ctx_.
  ctx_ = std::move(ctx);
  auto regs = co_await store::load_registrations(ctx_->qiv);
  if (!regs) co_return std::unexpected(std::move(regs.error()));
  for (const auto& reg : *regs) {
    core::log_target(kModuleLogTarget)->info("[{}] replay timer: {} -> {}", ctx_->module_id, reg.id, reg.target_event);
    co_await spawn_timer(reg);
  }
  co_return std::expected<void, ModuleError>{};
}

asio::awaitable<std::expected<void, ModuleError>> SchedulerModule::on_unload() {
  // Empties timers_ before the first suspension, while the local map keeps the handles needed for
  // polling below.
  auto timers = std::exchange(timers_, {});
  for (auto& [id, timer] : timers) timer.abort();
  // Let every aborted task finish before the runtime may stop: a task
  // dropped mid-wait would outlive the bus it holds.
  for (int i = 0; i < 500; ++i) {
    // With no timers this stays true and the loop ends without sleeping. Otherwise up to 500
    // sleeps of 2 ms give the tasks about a second, after which unloading goes on regardless.
    bool all = true;
    for (auto& [id, timer] : timers) all = all && timer.ended();
    if (all) break;
    co_await core::async::sleep_for(std::chrono::milliseconds(2));
  }
  co_return std::expected<void, ModuleError>{};
}

asio::awaitable<std::expected<void, ModuleError>> SchedulerModule::handle_event(core::ModuleEvent) {
  co_return std::expected<void, ModuleError>{};
}

asio::awaitable<Result<Json>> SchedulerModule::do_register(const Json& params) {
  auto reg = Registration::from_json(params);
  if (!reg) co_return std::unexpected(ModuleError::invalid_params("register: " + reg.error()));
  // Saving comes before starting: if it fails, a timer already running under this id is left as it
  // was.
  auto saved = co_await store::save_registration(ctx_->qiv, *reg);
  if (!saved) co_return std::unexpected(std::move(saved.error()));
  co_await spawn_timer(*reg);
  co_return registered_reply(reg->id);
}

asio::awaitable<Result<Json>> SchedulerModule::do_unregister(const Json& params) {
  std::string id;
  if (params.is_object()) {
    if (auto it = params.find("id"); it != params.end() && it->is_string())
      id = it->get<std::string>();
    else
      co_return std::unexpected(ModuleError::invalid_params("missing id"));
  } else {
    co_return std::unexpected(ModuleError::invalid_params("missing id"));
  }
  // If the delete fails, the timer keeps running, in step with the row that is still stored.
  auto deleted = co_await store::delete_registration(ctx_->qiv, id);
  if (!deleted) co_return std::unexpected(std::move(deleted.error()));
  bool was_running = false;
  if (auto it = timers_.find(id); it != timers_.end()) {
    it->second.abort();
    timers_.erase(it);
    was_running = true;
  }
  // An id with neither row nor timer gives removed = false, not an error.
  co_return removed_reply(*deleted > 0 || was_running);
}

asio::awaitable<Result<Json>> SchedulerModule::do_list() {
  // Lists what is stored, not what timers_ holds.
  auto regs = co_await store::load_registrations(ctx_->qiv);
  if (!regs) co_return std::unexpected(std::move(regs.error()));
  Json out = Json::array();
  try {
    for (const auto& reg : *regs) out.push_back(reg.to_json());
  } catch (const Json::exception& e) {
    co_return std::unexpected(ModuleError::internal(std::string("serialize regs: ") + e.what()));
  }
  co_return out;
}

asio::awaitable<std::expected<core::ModuleReply, ModuleError>> SchedulerModule::handle_request(
    core::ModuleRequest request) {
  if (!ctx_) co_return std::unexpected(ModuleError::internal("scheduler ctx not initialized"));
  // These names must match methods() in the header. The array lives in this coroutine's frame, and
  // awaiting below keeps it alive until the answer is ready.
  const core::MethodRoute routes[] = {
      {"register", [this](Json& p) { return do_register(p); }},
      {"unregister", [this](Json& p) { return do_unregister(p); }},
      {"list", [this](Json&) { return do_list(); }},
  };
  co_return co_await core::answer_request(std::move(request), routes);
}

core::ModuleFactory scheduler_factory() {
  return [] { return std::make_unique<SchedulerModule>(); };
}

}  // namespace corvane::modules::core_scheduler
