#pragma once
// The daemon: the bus, the database and the module manager with its modules.
// `start_daemon` builds it once per process; `shutdown_daemon` takes it down
// at exit. Qt-free.
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <asio/awaitable.hpp>

#include "core/async/async_mutex.h"
#include "core/error.h"
#include "core/manager/module_manager.h"
#include "core/module.h"

namespace corvane::lib {

struct Daemon {
  std::shared_ptr<core::ModuleManager> manager;
  // Held by the backup export and import so that they never overlap.
  std::shared_ptr<core::async::AsyncMutex> backup_lock;

  const std::shared_ptr<core::Bus>& bus() const { return manager->bus(); }
};

// A failing start-up step: its database or manager error's text.
struct DaemonError {
  std::string text;
  const std::string& to_string() const noexcept { return text; }
};

// Opens the database under `app_data_dir` (its "QIV/CORVANE" folder),
// registers `factories` in order, loads and enables the modules in dependency
// order and refreshes the weekday's copy (a failure there is only logged).
asio::awaitable<std::expected<Daemon, DaemonError>> start_daemon(core::async::Runtime& runtime,
                                                                 std::filesystem::path app_data_dir,
                                                                 std::vector<core::ModuleFactory> factories);

// Stops and unloads the modules in reverse dependency order, cancels waiting
// requests ("cancelled: manager shutdown"), refreshes the weekday's copy and
// checkpoints the write-ahead log. Never fails; failures are logged.
asio::awaitable<void> shutdown_daemon(const Daemon& daemon);

// The module list as the page receives it.
asio::awaitable<nlohmann::json> module_rows(const Daemon& daemon);

}  // namespace corvane::lib
