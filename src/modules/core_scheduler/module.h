// The scheduler module, "corvane.core.scheduler": publishes each
// registration's event on its timetable until it is unregistered.
#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/module.h"
#include "modules/core_scheduler/registration.h"
#include "modules/core_scheduler/store.h"

namespace corvane::modules::core_scheduler {

inline constexpr const char* kModuleId = "corvane.core.scheduler";

namespace detail {
// Only declared here: a shared_ptr member needs no complete type, so the strand and signal stay
// out of this header.
struct TimerState;
}

// A running timer task; abort() stops it at its next wait.
class TimerHandle {
 public:
  // An empty handle is needed because spawn_timer assigns through timers_[id], which first creates
  // a default value.
  TimerHandle() = default;
  explicit TimerHandle(std::shared_ptr<detail::TimerState> s) : state_(std::move(s)) {}
  void abort() const;
  bool ended() const;

 private:
  // Copies refer to the same task. Destroying a handle does not stop its timer; only abort() does.
  std::shared_ptr<detail::TimerState> state_;
};

// Starts the timer task of `reg` on the executor's execution context.
TimerHandle spawn_timer_task(const asio::any_io_executor& executor, core::BusHandle bus, Registration reg);

class SchedulerModule final : public core::Module {
 public:
  SchedulerModule();

  std::string id() const override { return kModuleId; }
  std::string name() const override { return "Scheduler"; }
  // Keep in step with the routes in handle_request.
  std::vector<std::string> methods() const override { return {"register", "unregister", "list"}; }
  const std::vector<core::TableSchema>& table_schemas() const override { return schemas_; }

  asio::awaitable<std::expected<void, core::ModuleError>> on_load(core::ModuleContext ctx) override;
  asio::awaitable<std::expected<void, core::ModuleError>> on_unload() override;
  asio::awaitable<std::expected<void, core::ModuleError>> handle_event(core::ModuleEvent event) override;
  asio::awaitable<std::expected<core::ModuleReply, core::ModuleError>> handle_request(
      core::ModuleRequest request) override;

 private:
  // Needs ctx_ to be set and throws std::logic_error otherwise.
  asio::awaitable<void> spawn_timer(const Registration& reg);
  asio::awaitable<Result<Json>> do_register(const Json& params);
  asio::awaitable<Result<Json>> do_unregister(const Json& params);
  asio::awaitable<Result<Json>> do_list();

  // Filled once in the constructor, since table_schemas() hands out a reference to it.
  std::vector<core::TableSchema> schemas_;
  // Empty until on_load; handle_request answers with an error while it is.
  std::optional<core::ModuleContext> ctx_;
  // Keyed by registration id, at most one handle each. Abort a handle before erasing it, or its
  // task runs on with nothing left to stop it.
  std::map<std::string, TimerHandle> timers_;
};

core::ModuleFactory scheduler_factory();

}  // namespace corvane::modules::core_scheduler
