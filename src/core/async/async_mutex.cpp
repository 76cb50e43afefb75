#include "core/async/async_mutex.h"

namespace corvane::core::async {

struct AsyncMutex::State {
  using Waiter = detail::WaitNode<bool>;
  std::mutex mutex;
  bool locked = false;
  std::deque<std::shared_ptr<Waiter>> waiters;
};

AsyncMutex::AsyncMutex() : state_(std::make_shared<State>()) {}

void AsyncMutex::Guard::unlock() {
  if (auto* m = std::exchange(mutex_, nullptr)) m->release();
}

std::optional<AsyncMutex::Guard> AsyncMutex::try_lock() {
  std::lock_guard lk(state_->mutex);
  if (state_->locked) return std::nullopt;
  state_->locked = true;
  return Guard(this);
}

asio::awaitable<AsyncMutex::Guard> AsyncMutex::lock() {
  {
    std::lock_guard lk(state_->mutex);
    if (!state_->locked && state_->waiters.empty()) {
      state_->locked = true;
      co_return Guard(this);
    }
  }
  co_await wait_turn(state_);
  co_return Guard(this);
}

// Not a coroutine: g++ 12 mishandles lambda temporaries inside a coroutine's
// co_await expression.
asio::awaitable<bool> AsyncMutex::wait_turn(std::shared_ptr<State> st) {
  return detail::wait_op<bool>([st = std::move(st)](detail::AnyHandler<bool> h, asio::cancellation_slot slot) {
    std::unique_lock lk(st->mutex);
    if (!st->locked && st->waiters.empty()) {
      st->locked = true;
      lk.unlock();
      h.complete({}, true);
      return;
    }
    auto node = std::make_shared<State::Waiter>();
    node->handler = std::move(h);
    st->waiters.push_back(node);
    detail::arm_node(st, node, std::nullopt, std::optional<bool>{}, slot,
                     [](State& s, State::Waiter* n) { detail::erase_node(s.waiters, n); });
  });
}

void AsyncMutex::release() {
  detail::AnyHandler<bool> next;
  {
    std::lock_guard lk(state_->mutex);
    if (state_->waiters.empty()) {
      state_->locked = false;
      return;
    }
    // The lock passes straight to the first waiter; it stays marked locked.
    next = state_->waiters.front()->take();
    state_->waiters.pop_front();
  }
  next.complete({}, true);
}

}  // namespace corvane::core::async
