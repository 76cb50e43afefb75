#pragma once
// The module manager: registry of every module with its state and running
// task, the dependency map, dependency order, and the operations that move
// modules between states.
#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "core/async/async_mutex.h"
#include "core/async/oneshot.h"
#include "core/async/runtime.h"
#include "core/bus/bus.h"
#include "core/error.h"
#include "core/module.h"

namespace corvane::core {

class Qiv;

using DependencyMap = std::unordered_map<std::string, std::vector<std::string>>;

// Ids in dependency order (FIFO tie-break, ready ids sorted byte-wise), or the
// first missing dependency, or the ids left on or behind a cycle.
std::expected<std::vector<std::string>, DepError> dependency_order(const DependencyMap& map);
bool has_no_active_dependents(const DependencyMap& map, const std::string& id, const std::set<std::string>& active);

// One row of the module list.
struct ModuleInfo {
  std::string id;
  std::string state;  // lower case
  std::vector<std::string> deps;
  std::vector<std::string> active_dependents;

  // {"id", "state", "deps", "active_dependents"} in this order.
  nlohmann::ordered_json to_json() const;
};

// Decides once whether a module task's on_unload may still run after its
// loop: a task that a disable gave up on must not run it once a new object of
// the module is loaded or the manager has shut down.
struct UnloadGate;

// The record of an Active module's task.
struct RunningTask {
  std::optional<async::OneshotSender<std::monostate>> cancel_tx;
  std::optional<async::OneshotReceiver<std::unique_ptr<Module>>> return_rx;
  async::TaskHandle supervisor;
  // The supervisor joins it; kept here too, so that a task a disable gave up
  // on can still be waited for.
  async::TaskHandle module_task;
  std::shared_ptr<UnloadGate> unload_gate;
  // Tells this run apart from a later enable of the same module.
  std::uint64_t run = 0;
};

struct ModuleEntry {
  ModuleFactory factory;
  std::unique_ptr<Module> instance;
  std::vector<std::string> dependencies;
  ModuleState state = ModuleState::Registered;
  std::optional<RunningTask> task;
};

class ModuleManager : public std::enable_shared_from_this<ModuleManager> {
  struct Token {};

 public:
  // How long disable waits for the module task to hand its object back.
  static constexpr std::chrono::seconds kDisableWait{5};

  ModuleManager(Token, async::Runtime& runtime, std::shared_ptr<Bus> bus, std::shared_ptr<Qiv> qiv);
  // ModuleManager::new. Module tasks and supervisors run on `runtime`, which
  // must outlive the manager's use.
  static std::shared_ptr<ModuleManager> create(async::Runtime& runtime, std::shared_ptr<Bus> bus,
                                               std::shared_ptr<Qiv> qiv);

  const std::shared_ptr<Bus>& bus() const noexcept { return bus_; }
  const std::shared_ptr<Qiv>& qiv() const noexcept { return qiv_; }

  ModuleContext context_for(const std::string& id) const;

  asio::awaitable<std::expected<void, ManagerError>> register_module(ModuleFactory factory);
  asio::awaitable<std::expected<void, ManagerError>> load_all();
  asio::awaitable<std::expected<void, ManagerError>> load(std::string id);
  asio::awaitable<std::expected<void, ManagerError>> enable_all();
  asio::awaitable<std::expected<void, ManagerError>> enable(std::string id);
  asio::awaitable<std::expected<void, ManagerError>> disable(std::string id);
  asio::awaitable<std::expected<void, ManagerError>> unload(std::string id);
  asio::awaitable<void> shutdown();

  asio::awaitable<std::optional<ModuleState>> state_of(std::string id);
  asio::awaitable<std::expected<std::vector<std::string>, ManagerError>> load_order();
  asio::awaitable<std::set<std::string>> active_module_ids();
  asio::awaitable<std::vector<ModuleInfo>> list();

  static std::vector<std::string> active_dependents_of(const DependencyMap& map, const std::string& id,
                                                       const std::set<std::string>& active);

  // Awaited by a supervisor after it has marked its module Crashed and before
  // it takes the module off the bus; tests hold a crash report there. Set it
  // before any module is enabled.
  using CrashSeam = std::function<asio::awaitable<void>(std::string id)>;
  void set_crash_seam(CrashSeam seam) { crash_seam_ = std::move(seam); }

 private:
  friend struct ManagerTasks;
  // One transition at a time per module, so a double click on a switch cannot
  // run two enables (or an enable and a disable) of one module side by side.
  std::shared_ptr<async::AsyncMutex> transition_lock(const std::string& id);
  asio::awaitable<std::expected<void, ManagerError>> enable_locked(std::string id);
  asio::awaitable<std::expected<void, ManagerError>> disable_locked(std::string id);
  asio::awaitable<std::expected<void, ManagerError>> load_locked(std::string id);
  asio::awaitable<std::expected<void, ManagerError>> unload_locked(std::string id);

  // A module task that a timed-out disable left finishing its message.
  struct Abandoned {
    std::string id;
    async::TaskHandle task;
    std::shared_ptr<UnloadGate> gate;
  };
  asio::awaitable<std::expected<void, ManagerError>> retire_abandoned(std::string id);
  asio::awaitable<void> wait_for_own_tasks();

  async::Runtime& runtime_;
  std::shared_ptr<Bus> bus_;
  std::shared_ptr<Qiv> qiv_;
  async::AsyncMutex dependency_lock_;
  DependencyMap dependency_map_;
  async::AsyncMutex registry_lock_;
  std::unordered_map<std::string, ModuleEntry> registry_;
  // Under registry_lock_ as well: every supervisor started and not yet seen
  // ended, the abandoned tasks, and the count of enables.
  std::vector<async::TaskHandle> supervisors_;
  std::vector<Abandoned> abandoned_;
  std::uint64_t runs_ = 0;
  CrashSeam crash_seam_;
  std::mutex transitions_mutex_;
  std::unordered_map<std::string, std::shared_ptr<async::AsyncMutex>> transitions_;
};

}  // namespace corvane::core
