#pragma once
// What the shell's callbacks share: the application, the async runtime, the
// tray state and the daemon once the set-up has published it.
#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "lib/call_queue.h"
#include "lib/daemon.h"
#include "lib/tray.h"
#include "platform/desktop_app.h"

namespace corvane::lib {

// The daemon's start while it runs on the runtime (lifecycle.cpp).
struct DaemonStart;

struct Shell {
  Shell(platform::DesktopApp& app_, core::async::Runtime& runtime_, std::string version_)
      : app(app_), runtime(runtime_), version(std::move(version_)), calls(runtime_) {}

  platform::DesktopApp& app;
  core::async::Runtime& runtime;
  std::string version;  // the application context's package version
  CallQueues calls;

  // Main thread only: built by the set-up, used by the inline commands and the tray.
  std::shared_ptr<TrayState> tray;
  // Whether the desktop shows a tray at this moment (a desktop may have none,
  // or gain or lose one while the program runs); run() asks Qt.
  std::function<bool()> tray_available = [] { return true; };
  // Published by the set-up once the daemon runs; read from worker threads.
  std::atomic<std::shared_ptr<const Daemon>> daemon;

  // Main thread only: the daemon's start from the set-up until it has been
  // published, and the pages' calls that came meanwhile (take_call).
  std::shared_ptr<DaemonStart> start;
  bool answering_calls = false;
  std::vector<platform::CommandCall> early_calls;
};

}  // namespace corvane::lib
