#pragma once
// Async mutex: waiting suspends the task, never its worker thread. Waiters are
// served strictly in arrival order; unlocking hands the lock to the next one.
#include "core/async/detail/wait_node.h"

#include <deque>

namespace corvane::core::async {

class AsyncMutex {
 public:
  class Guard {
   public:
    Guard() = default;
    Guard(Guard&& o) noexcept : mutex_(std::exchange(o.mutex_, nullptr)) {}
    Guard& operator=(Guard&& o) noexcept {
      if (this != &o) {
        unlock();
        mutex_ = std::exchange(o.mutex_, nullptr);
      }
      return *this;
    }
    Guard(const Guard&) = delete;
    Guard& operator=(const Guard&) = delete;
    ~Guard() { unlock(); }
    // Releases early; the guard is then empty.
    void unlock();
    explicit operator bool() const noexcept { return mutex_ != nullptr; }

   private:
    friend class AsyncMutex;
    explicit Guard(AsyncMutex* m) : mutex_(m) {}
    AsyncMutex* mutex_ = nullptr;
  };

  AsyncMutex();
  AsyncMutex(const AsyncMutex&) = delete;
  AsyncMutex& operator=(const AsyncMutex&) = delete;

  asio::awaitable<Guard> lock();
  std::optional<Guard> try_lock();

  struct State;

 private:
  void release();
  static asio::awaitable<bool> wait_turn(std::shared_ptr<State> st);
  std::shared_ptr<State> state_;
};

}  // namespace corvane::core::async
