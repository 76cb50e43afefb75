#include "core/async/async_rwlock.h"

#include <vector>

namespace corvane::core::async {

struct AsyncRwLock::State {
  using Waiter = detail::WaitNode<bool, bool /*writer*/>;
  std::mutex mutex;
  std::size_t readers = 0;
  bool writer = false;
  std::deque<std::shared_ptr<Waiter>> waiters;

  // Grants the lock to the waiters at the front that can have it now: one
  // writer, or every reader up to the next queued writer.
  void grant_locked(std::vector<detail::AnyHandler<bool>>& granted) {
    while (!waiters.empty() && !writer) {
      auto& front = waiters.front();
      if (front->extra) {
        if (readers != 0) return;
        writer = true;
      } else {
        ++readers;
      }
      granted.push_back(front->take());
      waiters.pop_front();
    }
  }
};

namespace {
void complete_all(std::vector<detail::AnyHandler<bool>>& granted) {
  for (auto& h : granted) h.complete({}, true);
}

// Not a coroutine: g++ 12 mishandles lambda temporaries inside a coroutine's
// co_await expression.
asio::awaitable<bool> wait_turn(std::shared_ptr<AsyncRwLock::State> st, bool writer) {
  using State = AsyncRwLock::State;
  return detail::wait_op<bool>([st, writer](detail::AnyHandler<bool> h, asio::cancellation_slot slot) {
    std::unique_lock lk(st->mutex);
    bool free_now = st->waiters.empty() && !st->writer && (!writer || st->readers == 0);
    if (free_now) {
      if (writer)
        st->writer = true;
      else
        ++st->readers;
      lk.unlock();
      h.complete({}, true);
      return;
    }
    auto node = std::make_shared<State::Waiter>();
    node->handler = std::move(h);
    node->extra = writer;
    st->waiters.push_back(node);
    detail::arm_node(st, node, std::nullopt, std::optional<bool>{}, slot,
                     [](State& s, State::Waiter* n) -> std::function<void()> {
                       detail::erase_node(s.waiters, n);
                       // A cancelled writer at the front may have held back readers.
                       auto granted = std::make_shared<std::vector<detail::AnyHandler<bool>>>();
                       s.grant_locked(*granted);
                       if (granted->empty()) return {};
                       return [granted] { complete_all(*granted); };
                     });
  });
}
}  // namespace

AsyncRwLock::AsyncRwLock() : state_(std::make_shared<State>()) {}

void AsyncRwLock::ReadGuard::unlock() {
  if (auto* l = std::exchange(lock_, nullptr)) l->release_read();
}
void AsyncRwLock::WriteGuard::unlock() {
  if (auto* l = std::exchange(lock_, nullptr)) l->release_write();
}

std::optional<AsyncRwLock::ReadGuard> AsyncRwLock::try_read() {
  std::lock_guard lk(state_->mutex);
  if (state_->writer || !state_->waiters.empty()) return std::nullopt;
  ++state_->readers;
  return ReadGuard(this);
}

std::optional<AsyncRwLock::WriteGuard> AsyncRwLock::try_write() {
  std::lock_guard lk(state_->mutex);
  if (state_->writer || state_->readers != 0 || !state_->waiters.empty()) return std::nullopt;
  state_->writer = true;
  return WriteGuard(this);
}

asio::awaitable<AsyncRwLock::ReadGuard> AsyncRwLock::read() {
  if (auto g = try_read()) co_return std::move(*g);
  co_await wait_turn(state_, false);
  co_return ReadGuard(this);
}

asio::awaitable<AsyncRwLock::WriteGuard> AsyncRwLock::write() {
  if (auto g = try_write()) co_return std::move(*g);
  co_await wait_turn(state_, true);
  co_return WriteGuard(this);
}

void AsyncRwLock::release_read() {
  std::vector<detail::AnyHandler<bool>> granted;
  {
    std::lock_guard lk(state_->mutex);
    --state_->readers;
    state_->grant_locked(granted);
  }
  complete_all(granted);
}

void AsyncRwLock::release_write() {
  std::vector<detail::AnyHandler<bool>> granted;
  {
    std::lock_guard lk(state_->mutex);
    state_->writer = false;
    state_->grant_locked(granted);
  }
  complete_all(granted);
}

}  // namespace corvane::core::async
