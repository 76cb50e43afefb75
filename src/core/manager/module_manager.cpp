#include "core/manager/module_manager.h"

#include <algorithm>
#include <deque>

#include "core/async/deadline.h"
#include "core/log.h"
#include "core/qiv/qiv.h"

namespace corvane::core {

namespace {

using ModulePtr = std::unique_ptr<Module>;
using Clock = async::detail::Clock;

constexpr const char* kManagerSource = "corvane.core.manager";
constexpr const char* kCrashTopic = "corvane.core.module_crashed";

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

}  // namespace

// ------------------------------------------------------------ dependency order

std::expected<std::vector<std::string>, DepError> dependency_order(const DependencyMap& map) {
  for (const auto& [id, deps] : map)
    for (const auto& d : deps)
      if (!map.contains(d)) return std::unexpected(DepError::missing_dep(id, d));

  std::unordered_map<std::string, std::size_t> remaining;
  std::unordered_map<std::string, std::vector<std::string>> dependents;
  for (const auto& [id, deps] : map) {
    remaining.try_emplace(id, 0);
    dependents.try_emplace(id);
  }
  for (const auto& [id, deps] : map) {
    for (const auto& d : deps) {
      dependents[d].push_back(id);
      ++remaining[id];
    }
  }

  std::vector<std::string> ready;
  for (const auto& [id, n] : remaining)
    if (n == 0) ready.push_back(id);
  std::deque<std::string> queue;
  for (auto& id : sorted(std::move(ready))) queue.push_back(std::move(id));

  std::vector<std::string> order;
  while (!queue.empty()) {
    std::string id = std::move(queue.front());
    queue.pop_front();
    for (const auto& dep : sorted(dependents[id])) {
      if (--remaining[dep] == 0) queue.push_back(dep);
    }
    order.push_back(std::move(id));
  }

  if (order.size() == map.size()) return order;
  std::vector<std::string> stuck;
  for (const auto& [id, n] : remaining)
    if (n != 0) stuck.push_back(id);
  return std::unexpected(DepError::cycle_detected(sorted(std::move(stuck))));
}

bool has_no_active_dependents(const DependencyMap& map, const std::string& id, const std::set<std::string>& active) {
  return ModuleManager::active_dependents_of(map, id, active).empty();
}

std::vector<std::string> ModuleManager::active_dependents_of(const DependencyMap& map, const std::string& id,
                                                             const std::set<std::string>& active) {
  std::vector<std::string> out;
  for (const auto& [k, deps] : map) {
    if (k != id && active.contains(k) && std::find(deps.begin(), deps.end(), id) != deps.end()) out.push_back(k);
  }
  return sorted(std::move(out));
}

nlohmann::ordered_json ModuleInfo::to_json() const {
  nlohmann::ordered_json j;
  j["id"] = id;
  j["state"] = state;
  j["deps"] = deps;
  j["active_dependents"] = active_dependents;
  return j;
}

// ------------------------------------------------------------ module task

struct UnloadGate {
  enum Stage : int { Open, Unloading, Withdrawn };
  std::atomic<int> stage{Open};

  // The task, after its loop: whether it may run on_unload.
  bool enter() {
    int open = Open;
    return stage.compare_exchange_strong(open, Unloading);
  }
  // False when the task's on_unload has already begun.
  bool withdraw() {
    int open = Open;
    return stage.compare_exchange_strong(open, Withdrawn) || open == Withdrawn;
  }
};

// The runtime's own executor under a task's strand.
asio::any_io_executor runtime_executor(const asio::any_io_executor& ex) {
  if (const auto* strand = ex.target<asio::strand<asio::io_context::executor_type>>())
    return strand->get_inner_executor();
  return ex;
}

// The response envelope for a module's outcome, under the id the request
// came with.
static Envelope response_for(std::string request_id, std::expected<ModuleReply, ModuleError>& outcome) {
  if (!outcome)
    return Envelope::response_err(std::move(request_id), outcome.error().response_code(), outcome.error().to_string());
  if (outcome->error)
    return Envelope::response_err(std::move(request_id), outcome->error->code, outcome->error->message);
  if (outcome->result_text) return Envelope::response_text(std::move(request_id), std::move(*outcome->result_text));
  return Envelope::response_ok(std::move(request_id), outcome->result ? std::move(*outcome->result) : Json(nullptr));
}

// Resumes the awaiting task from the runtime's queue once what is already
// queued on `first` (a caller's strand) has run; without `first`, after what
// is already queued on this thread. Never inside `first`: the task is not to
// hold that strand.
static asio::awaitable<void> behind(asio::any_io_executor first, const asio::any_io_executor& task_executor) {
  auto runtime = runtime_executor(task_executor);
  if (!first) return asio::defer(runtime, asio::use_awaitable);
  auto initiate = [first = std::move(first), runtime](auto handler) mutable {
    auto go_on = [handler = std::move(handler), runtime]() mutable { asio::defer(runtime, std::move(handler)); };
    asio::defer(first, std::move(go_on));
  };
  return asio::async_initiate<const asio::use_awaitable_t<>&, void()>(std::move(initiate), asio::use_awaitable);
}

struct ManagerTasks {
  // Serves one Active module: one inbox message at a time, the cancel signal
  // tested before every wait; on the way out the module runs on_unload and
  // its object goes back to the manager.
  static asio::awaitable<void> run_module_task(std::string id, ModulePtr module, InboxReceiver inbox,
                                               std::shared_ptr<Bus> bus, async::OneshotReceiver<std::monostate> cancel,
                                               async::OneshotSender<ModulePtr> give_back,
                                               async::OneshotReceiver<std::monostate> start,
                                               std::shared_ptr<UnloadGate> gate) {
    // Enable records the task before it may serve (and so before it can crash).
    if (!co_await start.recv()) co_return;
    auto log = log_target(kManagerLogTarget);
    auto waker = inbox.waker();
    cancel.on_ready([waker] { waker.wake(); });

    // Where the caller of the answer just given resumes, if it was waiting.
    asio::any_io_executor answered;
    while (!cancel.ready()) {
      // A message that is already waiting is taken only once the caller of
      // the answer just given has run. That answer queued its caller's
      // wake-up on this thread, to run once this step returns; taken at
      // once, the next request (a whole-table list) would hold that caller
      // for its whole run. Queued beside the caller's wake-up, this task had
      // the worker wake another one for it before running the caller, and on
      // a busy machine the woken thread often took the processor from the
      // waker, so the caller waited out a time slice. Queued behind the
      // caller on the caller's own strand, the task goes on from the
      // runtime's queue once the caller's step has run, and nobody else is
      // woken. An inbox with nothing waiting costs nothing here.
      if (inbox.size() > 0) co_await behind(std::exchange(answered, {}), co_await asio::this_coro::executor);
      auto next = co_await inbox.recv_or_woken();
      if (next.status == async::RecvStatus::Ended) break;
      if (next.status == async::RecvStatus::Woken) continue;
      Envelope& env = *next.message;
      if (auto* req = env.as_request()) {
        std::string request_id = req->id;
        ModuleRequest request{std::move(req->method), "unknown", std::move(req->id), std::move(req->params)};
        auto outcome = co_await module->handle_request(std::move(request));
        Envelope response = response_for(std::move(request_id), outcome);
        answered = {};
        auto delivered = bus->try_deliver_response(response, &answered);
        if (!delivered) {
          auto waited = co_await bus->deliver_response(std::move(response), &answered);
          delivered.emplace(std::move(waited));
        }
        if (!*delivered) log->warn("[{}] deliver_response error: {}", id, delivered->error().to_string());
      } else if (auto* ev = env.as_event()) {
        ModuleEvent event{std::move(ev->topic), std::nullopt, std::move(ev->payload)};
        auto handled = co_await module->handle_event(std::move(event));
        if (!handled) log->warn("[{}] handle_event error: {}", id, handled.error().to_string());
      } else {
        log->warn("[{}] module received unexpected Response envelope", id);
      }
    }

    // A disable that gave up on this task has marked the module Crashed. Once
    // a new object of the module is loaded, or the manager has shut down,
    // this object's on_unload would act for the new one or for nobody (the
    // pomodoro's removes the timer tick registered under its module's name):
    // the object is then dropped like a crashed one.
    if (!gate->enter()) co_return;
    auto unloaded = co_await module->on_unload();
    if (!unloaded) log->warn("[{}] on_unload error: {}", id, unloaded.error().to_string());
    give_back.send(std::move(module));
  }

  // Waits for the module task and turns a panic into Crashed and the crash
  // event. The crash is handled under the module's transition lock: a load and
  // enable of a fresh object cannot slip in between marking the module
  // Crashed and taking its inbox and subscriptions off the bus, and `run`
  // keeps a report about an old task from touching a later run.
  static asio::awaitable<void> supervise_module(std::string id, async::TaskHandle task, std::uint64_t run,
                                                std::weak_ptr<ModuleManager> weak_manager, std::shared_ptr<Bus> bus) {
    auto outcome = co_await task.join();
    auto log = log_target(kManagerLogTarget);
    if (outcome.finished()) co_return;
    if (outcome.aborted()) {
      log->warn("[{}] task cancelled", id);
      co_return;
    }
    log->error("[corvane.core.manager] module crashed: {}", id);
    if (auto manager = weak_manager.lock()) {
      auto lock = manager->transition_lock(id);
      auto transition = co_await lock->lock();
      bool later_run_active = false;
      ModulePtr dropped_object;
      std::optional<RunningTask> dropped_task;
      {
        auto guard = co_await manager->registry_lock_.lock();
        if (auto it = manager->registry_.find(id);
            it != manager->registry_.end() && it->second.state == ModuleState::Active) {
          if (it->second.task && it->second.task->run != run) {
            later_run_active = true;
          } else {
            it->second.state = ModuleState::Crashed;
            dropped_object = std::move(it->second.instance);
            dropped_task = std::move(it->second.task);
            it->second.task.reset();
          }
        }
      }
      if (auto seam = manager->crash_seam_) co_await seam(id);
      if (!later_run_active) co_await bus->unregister(id);
    } else {
      co_await bus->unregister(id);
    }
    BusHandle handle{kManagerSource, bus};
    Json payload = Json::object();
    payload["id"] = id;
    (void)co_await handle.publish(kCrashTopic, std::move(payload));
  }
};

// ------------------------------------------------------------ manager

ModuleManager::ModuleManager(Token, async::Runtime& runtime, std::shared_ptr<Bus> bus, std::shared_ptr<Qiv> qiv)
    : runtime_(runtime), bus_(std::move(bus)), qiv_(std::move(qiv)) {}

std::shared_ptr<ModuleManager> ModuleManager::create(async::Runtime& runtime, std::shared_ptr<Bus> bus,
                                                     std::shared_ptr<Qiv> qiv) {
  return std::make_shared<ModuleManager>(Token{}, runtime, std::move(bus), std::move(qiv));
}

ModuleContext ModuleManager::context_for(const std::string& id) const {
  return ModuleContext{id, BusHandle{id, bus_}, ModuleQiv{id, qiv_}};
}

std::shared_ptr<async::AsyncMutex> ModuleManager::transition_lock(const std::string& id) {
  std::lock_guard lk(transitions_mutex_);
  auto& slot = transitions_[id];
  if (!slot) slot = std::make_shared<async::AsyncMutex>();
  return slot;
}

asio::awaitable<std::expected<void, ManagerError>> ModuleManager::register_module(ModuleFactory factory) {
  ModulePtr module = factory();
  std::string id = module->id();
  std::vector<std::string> deps = module->dependencies();
  std::vector<TableSchema> schemas = module->table_schemas();

  auto lock = transition_lock(id);
  auto transition = co_await lock->lock();
  {
    auto guard = co_await registry_lock_.lock();
    if (registry_.contains(id)) co_return std::unexpected(ManagerError::already_registered(id));
  }
  if (qiv_) {
    auto created = co_await qiv_->register_tables(id, std::move(schemas));
    if (!created) co_return std::unexpected(ManagerError(created.error()));
  }
  {
    auto guard = co_await dependency_lock_.lock();
    dependency_map_[id] = deps;
  }
  co_await bus_->register_dependencies(id, deps);
  ModuleEntry replaced;
  {
    auto guard = co_await registry_lock_.lock();
    auto& entry = registry_[id];
    replaced = std::move(entry);
    entry = ModuleEntry{std::move(factory), std::move(module), std::move(deps), ModuleState::Registered, std::nullopt};
  }
  co_return std::expected<void, ManagerError>{};
}

asio::awaitable<std::expected<std::vector<std::string>, ManagerError>> ModuleManager::load_order() {
  auto guard = co_await dependency_lock_.lock();
  auto order = dependency_order(dependency_map_);
  if (!order) co_return std::unexpected(ManagerError(order.error()));
  co_return std::move(*order);
}

asio::awaitable<std::expected<void, ManagerError>> ModuleManager::load_all() {
  auto order = co_await load_order();
  if (!order) co_return std::unexpected(std::move(order.error()));
  for (const auto& id : *order) {
    auto r = co_await load(id);
    if (!r) co_return r;
  }
  co_return std::expected<void, ManagerError>{};
}

asio::awaitable<std::expected<void, ManagerError>> ModuleManager::load(std::string id) {
  auto lock = transition_lock(id);
  auto transition = co_await lock->lock();
  co_return co_await load_locked(std::move(id));
}

asio::awaitable<std::expected<void, ManagerError>> ModuleManager::load_locked(std::string id) {
  if (auto retired = co_await retire_abandoned(id); !retired) co_return retired;
  ModulePtr module;
  ModulePtr replaced;
  ModuleState remembered;
  {
    auto guard = co_await registry_lock_.lock();
    auto it = registry_.find(id);
    if (it == registry_.end()) co_return std::unexpected(ManagerError::not_registered(id));
    auto& entry = it->second;
    switch (entry.state) {
      case ModuleState::Registered:
      case ModuleState::Unloaded:
        break;
      case ModuleState::Crashed:
        replaced = std::move(entry.instance);
        entry.instance = entry.factory();
        break;
      default:
        co_return std::unexpected(ManagerError::invalid_transition(id, entry.state, "load"));
    }
    remembered = entry.state;
    module = std::move(entry.instance);
    if (!module) co_return std::unexpected(ManagerError::internal("no instance for " + id + " at load"));
  }

  ModuleContext context = context_for(id);
  auto loaded = co_await module->on_load(std::move(context));

  auto guard = co_await registry_lock_.lock();
  auto it = registry_.find(id);
  if (it == registry_.end()) co_return std::unexpected(ManagerError::not_registered(id));
  replaced = std::move(it->second.instance);
  it->second.instance = std::move(module);
  if (!loaded) {
    it->second.state = remembered;
    co_return std::unexpected(ManagerError(std::move(loaded.error())));
  }
  it->second.state = ModuleState::Loaded;
  co_return std::expected<void, ManagerError>{};
}

asio::awaitable<std::expected<void, ManagerError>> ModuleManager::enable_all() {
  auto order = co_await load_order();
  if (!order) co_return std::unexpected(std::move(order.error()));
  for (const auto& id : *order) {
    auto state = co_await state_of(id);
    if (state == ModuleState::Loaded || state == ModuleState::Disabled) {
      auto r = co_await enable(id);
      if (!r) co_return r;
    }
  }
  co_return std::expected<void, ManagerError>{};
}

asio::awaitable<std::expected<void, ManagerError>> ModuleManager::enable(std::string id) {
  auto lock = transition_lock(id);
  auto transition = co_await lock->lock();
  co_return co_await enable_locked(std::move(id));
}

// The state is tested before the bus is touched: a refused enable (an Active
// module, or the second of two racing enables) must leave the running
// module's inbox alone.
asio::awaitable<std::expected<void, ManagerError>> ModuleManager::enable_locked(std::string id) {
  ModulePtr module;
  std::vector<std::string> patterns;
  std::uint64_t run = 0;
  {
    auto guard = co_await registry_lock_.lock();
    auto it = registry_.find(id);
    if (it == registry_.end()) co_return std::unexpected(ManagerError::not_registered(id));
    auto& entry = it->second;
    if (entry.state != ModuleState::Loaded && entry.state != ModuleState::Disabled)
      co_return std::unexpected(ManagerError::invalid_transition(id, entry.state, "enable"));
    if (!entry.instance) co_return std::unexpected(ManagerError::internal("no instance for " + id + " at enable"));
    module = std::move(entry.instance);
    patterns = module->subscriptions();
    run = ++runs_;
  }

  auto inbox = co_await bus_->register_inbox(id);
  for (auto& p : patterns) co_await bus_->subscribe(id, std::move(p));

  auto [cancel_tx, cancel_rx] = async::make_oneshot<std::monostate>();
  auto [return_tx, return_rx] = async::make_oneshot<ModulePtr>();
  auto [start_tx, start_rx] = async::make_oneshot<std::monostate>();
  auto gate = std::make_shared<UnloadGate>();
  auto task =
      runtime_.spawn(ManagerTasks::run_module_task(id, std::move(module), std::move(inbox), bus_, std::move(cancel_rx),
                                                   std::move(return_tx), std::move(start_rx), gate));
  auto supervisor = runtime_.spawn(ManagerTasks::supervise_module(id, task, run, weak_from_this(), bus_));

  std::optional<RunningTask> previous;
  {
    auto guard = co_await registry_lock_.lock();
    std::erase_if(supervisors_, [](const async::TaskHandle& s) { return s.is_finished(); });
    supervisors_.push_back(supervisor);
    auto it = registry_.find(id);
    if (it == registry_.end()) co_return std::unexpected(ManagerError::not_registered(id));
    previous = std::move(it->second.task);
    it->second.task = RunningTask{std::move(cancel_tx), std::move(return_rx), supervisor, task, gate, run};
    it->second.state = ModuleState::Active;
  }
  start_tx.send(std::monostate{});
  co_return std::expected<void, ManagerError>{};
}

asio::awaitable<std::expected<void, ManagerError>> ModuleManager::disable(std::string id) {
  auto lock = transition_lock(id);
  auto transition = co_await lock->lock();
  co_return co_await disable_locked(std::move(id));
}

asio::awaitable<std::expected<void, ManagerError>> ModuleManager::disable_locked(std::string id) {
  auto active = co_await active_module_ids();
  {
    auto guard = co_await dependency_lock_.lock();
    if (!has_no_active_dependents(dependency_map_, id, active))
      co_return std::unexpected(ManagerError(DepError::dependency_in_use(id)));
  }

  RunningTask task;
  {
    auto guard = co_await registry_lock_.lock();
    auto it = registry_.find(id);
    if (it == registry_.end()) co_return std::unexpected(ManagerError::not_registered(id));
    if (it->second.state != ModuleState::Active)
      co_return std::unexpected(ManagerError::invalid_transition(id, it->second.state, "disable"));
    if (!it->second.task) co_return std::unexpected(ManagerError::internal("Active " + id + " missing task"));
    task = std::move(*it->second.task);
    it->second.task.reset();
  }

  if (task.cancel_tx) {
    task.cancel_tx->send(std::monostate{});
    task.cancel_tx.reset();
  }
  if (!task.return_rx)
    co_return std::unexpected(ManagerError::internal("RunningTask must hold return_rx while Active"));

  enum class Outcome { Returned, Closed, TimedOut };
  Outcome outcome;
  ModulePtr object;
  auto wait_until = Clock::now() + kDisableWait;
  auto got = co_await task.return_rx->recv_until(wait_until);
  if (!got) {
    outcome = Outcome::TimedOut;
  } else if (!*got) {
    outcome = Outcome::Closed;
  } else {
    outcome = Outcome::Returned;
    object = std::move(**got);
  }

  co_await bus_->unregister(id);

  ModulePtr dropped;
  {
    auto guard = co_await registry_lock_.lock();
    auto it = registry_.find(id);
    if (it == registry_.end()) co_return std::unexpected(ManagerError::not_registered(id));
    auto& entry = it->second;
    dropped = std::move(entry.instance);
    if (outcome == Outcome::Returned) {
      entry.instance = std::move(object);
      entry.state = ModuleState::Disabled;
    } else {
      entry.state = ModuleState::Crashed;
    }
    if (outcome == Outcome::TimedOut) {
      std::erase_if(abandoned_, [](const Abandoned& a) { return a.task.is_finished(); });
      abandoned_.push_back(Abandoned{id, task.module_task, task.unload_gate});
    }
  }
  if (outcome == Outcome::TimedOut) {
    // Nothing more is reported about this task; it stops after its current
    // message and its object then finds nobody to take it.
    task.supervisor.abort();
    task.return_rx.reset();
    co_return std::unexpected(ManagerError::internal(id + " did not stop within " + duration_short(kDisableWait) +
                                                     " and was marked crashed"));
  }
  // The module is not Disabled and cannot be enabled again until it is
  // loaded anew: the caller must not be told the switch-off went well.
  if (outcome == Outcome::Closed)
    co_return std::unexpected(ManagerError::internal(id + " crashed while stopping and was marked crashed"));
  co_return std::expected<void, ManagerError>{};
}

asio::awaitable<std::expected<void, ManagerError>> ModuleManager::unload(std::string id) {
  auto lock = transition_lock(id);
  auto transition = co_await lock->lock();
  co_return co_await unload_locked(std::move(id));
}

asio::awaitable<std::expected<void, ManagerError>> ModuleManager::unload_locked(std::string id) {
  if (co_await state_of(id) == ModuleState::Active) {
    auto disabled = co_await disable_locked(id);
    if (!disabled) co_return disabled;
  }
  ModulePtr module;
  {
    auto guard = co_await registry_lock_.lock();
    auto it = registry_.find(id);
    if (it == registry_.end()) co_return std::unexpected(ManagerError::not_registered(id));
    auto state = it->second.state;
    if (state != ModuleState::Loaded && state != ModuleState::Disabled && state != ModuleState::Crashed)
      co_return std::unexpected(ManagerError::invalid_transition(id, state, "unload"));
    module = std::move(it->second.instance);
  }
  if (module) {
    auto r = co_await module->on_unload();
    if (!r) log_target(kManagerLogTarget)->warn("[{}] on_unload during unload(): {}", id, r.error().to_string());
  }
  ModulePtr dropped;
  {
    auto guard = co_await registry_lock_.lock();
    if (auto it = registry_.find(id); it != registry_.end()) {
      dropped = std::move(it->second.instance);
      it->second.state = ModuleState::Unloaded;
    }
  }
  co_return std::expected<void, ManagerError>{};
}

asio::awaitable<void> ModuleManager::shutdown() {
  std::vector<std::string> order;
  {
    auto guard = co_await dependency_lock_.lock();
    if (auto o = dependency_order(dependency_map_)) order = std::move(*o);
  }
  std::reverse(order.begin(), order.end());
  for (const auto& id : order) {
    if (co_await state_of(id) == ModuleState::Active) (void)co_await disable(id);
  }
  for (const auto& id : order) {
    auto s = co_await state_of(id);
    if (s == ModuleState::Loaded || s == ModuleState::Disabled || s == ModuleState::Crashed) (void)co_await unload(id);
  }
  co_await bus_->cancel_pending("manager shutdown");
  co_await wait_for_own_tasks();
}

// A new object of the module is about to be loaded. An older task that a
// disable gave up on may go on with its message in hand, but it must not run
// its on_unload any more; one that has already begun it is waited for.
asio::awaitable<std::expected<void, ManagerError>> ModuleManager::retire_abandoned(std::string id) {
  std::vector<Abandoned> found;
  {
    auto guard = co_await registry_lock_.lock();
    for (const auto& a : abandoned_)
      if (a.id == id) found.push_back(a);
  }
  for (const auto& a : found) {
    if (a.gate->withdraw()) continue;
    if (!co_await async::with_deadline(a.task.join(), kDisableWait))
      co_return std::unexpected(ManagerError::internal(id + " is still stopping its earlier run"));
  }
  co_return std::expected<void, ManagerError>{};
}

// Nothing the manager started outlives its shutdown by long: a crash report
// still on its way and a task a disable gave up on get a bounded wait; then
// such a task runs no on_unload any more and a supervisor is stopped.
asio::awaitable<void> ModuleManager::wait_for_own_tasks() {
  std::vector<async::TaskHandle> supervisors;
  std::vector<Abandoned> abandoned;
  {
    auto guard = co_await registry_lock_.lock();
    supervisors = supervisors_;
    abandoned = abandoned_;
  }
  const auto until = Clock::now() + kDisableWait;
  for (const auto& a : abandoned) (void)co_await async::with_deadline_at(a.task.join(), until);
  for (const auto& s : supervisors) (void)co_await async::with_deadline_at(s.join(), until);

  constexpr auto kLastWait = std::chrono::seconds(1);
  for (const auto& a : abandoned)
    if (!a.gate->withdraw()) (void)co_await async::with_deadline(a.task.join(), kLastWait);
  for (const auto& s : supervisors) s.abort();
  for (const auto& s : supervisors) (void)co_await async::with_deadline(s.join(), kLastWait);

  auto guard = co_await registry_lock_.lock();
  std::erase_if(supervisors_, [](const async::TaskHandle& s) { return s.is_finished(); });
  std::erase_if(abandoned_, [](const Abandoned& a) { return a.task.is_finished(); });
}

asio::awaitable<std::optional<ModuleState>> ModuleManager::state_of(std::string id) {
  auto guard = co_await registry_lock_.lock();
  auto it = registry_.find(id);
  if (it == registry_.end()) co_return std::nullopt;
  co_return it->second.state;
}

asio::awaitable<std::set<std::string>> ModuleManager::active_module_ids() {
  std::set<std::string> out;
  auto guard = co_await registry_lock_.lock();
  for (const auto& [id, entry] : registry_)
    if (entry.state == ModuleState::Active) out.insert(id);
  co_return out;
}

asio::awaitable<std::vector<ModuleInfo>> ModuleManager::list() {
  struct Row {
    std::string id;
    std::vector<std::string> deps;
    ModuleState state;
  };
  std::vector<Row> rows;
  {
    auto guard = co_await registry_lock_.lock();
    for (const auto& [id, entry] : registry_) rows.push_back(Row{id, entry.dependencies, entry.state});
  }
  std::set<std::string> active;
  for (const auto& r : rows)
    if (r.state == ModuleState::Active) active.insert(r.id);
  std::vector<ModuleInfo> out;
  {
    auto guard = co_await dependency_lock_.lock();
    for (auto& r : rows) {
      out.push_back(ModuleInfo{r.id, std::string(state_text(r.state)), std::move(r.deps),
                               active_dependents_of(dependency_map_, r.id, active)});
    }
  }
  std::sort(out.begin(), out.end(), [](const ModuleInfo& a, const ModuleInfo& b) { return a.id < b.id; });
  co_return out;
}

}  // namespace corvane::core
