#include "core/async/blocking.h"

#include <algorithm>
#include <thread>

#include "core/async/runtime.h"

namespace corvane::core::async {

std::size_t blocking_pool_threads() noexcept {
  // Blocking sections mostly queue on the one database connection, so a few
  // threads are plenty; more only help the file-system work beside it.
  return std::max<std::size_t>(4, usable_cores());
}

asio::thread_pool& blocking_pool() {
  static asio::thread_pool pool(blocking_pool_threads());
  return pool;
}

namespace detail {

asio::execution_context::id BlockingSections::id;

void BlockingSections::begin() {
  std::lock_guard lk(mutex_);
  ++in_flight_;
}

// Notified under the lock: the waiter may destroy this service as soon as it
// sees zero, so nothing here may touch it after the unlock.
void BlockingSections::end() {
  std::lock_guard lk(mutex_);
  if (--in_flight_ == 0) idle_.notify_all();
}

void BlockingSections::wait_idle() {
  std::unique_lock lk(mutex_);
  idle_.wait(lk, [&] { return in_flight_ == 0; });
}

}  // namespace detail

void wait_for_blocking_sections(asio::execution_context& ctx) {
  asio::use_service<detail::BlockingSections>(ctx).wait_idle();
}

}  // namespace corvane::core::async
