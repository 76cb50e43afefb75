#pragma once
// Helpers for the core runtime tests: a runtime per test, running awaitables
// from the test thread, a capture of the bus and manager log lines, and a small
// configurable test module.
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <string>
#include <vector>

#include "core/async/runtime.h"
#include "../support/run_on.h"
#include "core/bus/bus.h"
#include "core/log.h"
#include "core/module.h"

namespace corvane::core::testing {

using namespace std::chrono_literals;

// Runs `a` on `rt` and waits at most `limit` for it, so a deadlock fails the
// test instead of hanging it.
template <class T>
T run_on(async::Runtime& rt, asio::awaitable<T> a, std::chrono::seconds limit = 20s) {
  return testsupport::run_within(rt, std::move(a), limit);
}

// Captures the lines logged under the bus and manager targets.
class LogCapture {
 public:
  LogCapture() : sink_(std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(512)) {
    sink_->set_pattern("%l %v");
    for (const char* t : {kBusLogTarget, kManagerLogTarget}) {
      spdlog::drop(t);
      auto l = std::make_shared<spdlog::logger>(t, sink_);
      l->set_level(spdlog::level::trace);
      spdlog::register_logger(l);
    }
  }
  ~LogCapture() {
    spdlog::drop(kBusLogTarget);
    spdlog::drop(kManagerLogTarget);
  }
  std::vector<std::string> lines() const { return sink_->last_formatted(); }
  bool contains(const std::string& needle) const {
    for (const auto& l : lines())
      if (l.find(needle) != std::string::npos) return true;
    return false;
  }
  // Waits a little for a line that a background task writes.
  bool eventually_contains(const std::string& needle, std::chrono::milliseconds limit = 3000ms) const {
    auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (contains(needle)) return true;
      std::this_thread::sleep_for(5ms);
    }
    return contains(needle);
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

}  // namespace corvane::core::testing
