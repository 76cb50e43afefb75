/*
 * Brings the daemon up and down in coroutines and lists its modules as JSON. Start-up stops at the
 * first failing step and returns that step's error text, except for the backup copy at its end.
 * Shutdown carries on past a failed copy or checkpoint.
 */
#include "lib/daemon.h"

#include "core/qiv/qiv.h"
#include "diagnostics/logging.h"
#include "lib/module_factories.h"

namespace corvane::lib {

// The path and the factories are taken by value because the coroutine can outlast the caller's
// arguments; `runtime` is a reference and must outlive it.
asio::awaitable<std::expected<Daemon, DaemonError>> start_daemon(core::async::Runtime& runtime,
                                                                 std::filesystem::path app_data_dir,
                                                                 std::vector<core::ModuleFactory> factories) {
  auto bus = core::Bus::create();
  auto qiv = co_await core::Qiv::open(app_data_dir);
  if (!qiv) co_return std::unexpected(DaemonError{qiv.error().to_string()});
  auto manager = core::ModuleManager::create(runtime, std::move(bus), std::move(*qiv));

  for (auto& factory : factories) {
    auto r = co_await manager->register_module(std::move(factory));
    if (!r) co_return std::unexpected(DaemonError{r.error().to_string()});
  }
  if (auto r = co_await manager->load_all(); !r) co_return std::unexpected(DaemonError{r.error().to_string()});
  if (auto r = co_await manager->enable_all(); !r) co_return std::unexpected(DaemonError{r.error().to_string()});

  if (auto copy = co_await manager->qiv()->weekly_backup(); !copy) {
    diagnostics::logger(diagnostics::kTargetLib)
        ->warn("[daemon] startup safety backup skipped: {}", copy.error().to_string());
  }
  // The mutex is shared, so copies of this Daemon still lock against each other.
  co_return Daemon{std::move(manager), std::make_shared<core::async::AsyncMutex>()};
}

asio::awaitable<void> shutdown_daemon(const Daemon& daemon) {
  // Modules stop first, so that the copy and the checkpoint come after their last writes.
  co_await daemon.manager->shutdown();
  if (auto copy = co_await daemon.manager->qiv()->weekly_backup(); !copy) {
    diagnostics::logger(diagnostics::kTargetLib)
        ->warn("[daemon] shutdown backup skipped: {}", copy.error().to_string());
  }
  // Runs even when the copy above failed.
  if (auto cp = co_await daemon.manager->qiv()->checkpoint(); !cp) {
    diagnostics::logger(diagnostics::kTargetLib)
        ->warn("[daemon] WAL checkpoint on shutdown failed: {}", cp.error().to_string());
  }
}

asio::awaitable<nlohmann::json> module_rows(const Daemon& daemon) {
  // An explicit array, so that an empty module list gives [] and not null.
  auto rows = nlohmann::json::array();
  for (const auto& info : co_await daemon.manager->list()) {
    rows.push_back(nlohmann::json{
        {"id", info.id}, {"state", info.state}, {"deps", info.deps}, {"active_dependents", info.active_dependents}});
  }
  co_return rows;
}

}  // namespace corvane::lib
