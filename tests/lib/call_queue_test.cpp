#include "lib/call_queue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <stdexcept>

#include "core/async/runtime.h"

namespace corvane::lib {
namespace {

// Whatever a job throws, the window's later calls still run.
TEST(CallQueues, AThrowingJobNeverStallsTheWindowsLaterCalls) {
  std::promise<void> ran;  // outlives the runtime, which may still run the last job
  auto done = ran.get_future();
  core::async::Runtime rt{2};
  CallQueues calls(rt);
  calls.push("main", []() -> asio::awaitable<void> {
    throw std::runtime_error("refused");
    co_return;
  });
  calls.push("main", []() -> asio::awaitable<void> {
    throw 42;  // not a std::exception
    co_return;
  });
  calls.push("main", [&ran]() -> asio::awaitable<void> {
    ran.set_value();
    co_return;
  });
  EXPECT_EQ(done.wait_for(std::chrono::seconds(10)), std::future_status::ready);
}

}  // namespace
}  // namespace corvane::lib
