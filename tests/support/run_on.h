#pragma once
// Runs an awaitable on a runtime from the test thread and waits at most a
// limit for it, so a deadlock fails the test instead of hanging the suite.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <type_traits>

#include "core/async/runtime.h"

namespace corvane::testsupport {

template <class T>
T run_within(core::async::Runtime& rt, asio::awaitable<T> a, std::chrono::seconds limit) {
  auto promise = std::make_shared<std::promise<T>>();
  auto future = promise->get_future();
  rt.spawn([](asio::awaitable<T> a, std::shared_ptr<std::promise<T>> p) -> asio::awaitable<void> {
    try {
      if constexpr (std::is_void_v<T>) {
        co_await std::move(a);
        p->set_value();
      } else {
        p->set_value(co_await std::move(a));
      }
    } catch (...) {
      p->set_exception(std::current_exception());
    }
  }(std::move(a), promise));
  if (future.wait_for(limit) != std::future_status::ready) {
    ADD_FAILURE() << "awaitable did not finish in time";
    std::abort();
  }
  return future.get();
}

}  // namespace corvane::testsupport
