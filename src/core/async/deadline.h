#pragma once
// Deadline race over any awaitable: the operation runs as a child task; the
// caller gets its value, or nullopt when the deadline passes first. A value that
// has arrived by the time the timer is noticed wins over the timer. On timeout
// the child is cancelled and awaited: CORVANE's primitives and Asio's timers
// withdraw at once; an operation that ignores cancellation is waited for.
#include "core/async/detail/wait_node.h"

#include <exception>

namespace corvane::core::async {

namespace detail {
template <class T>
struct DeadlineState {
  using Waiter = WaitNode<bool>;
  explicit DeadlineState(asio::any_io_executor ex) : strand(asio::make_strand(ex)) {}
  std::mutex mutex;
  bool done = false;
  std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>> value;
  std::exception_ptr error;
  std::shared_ptr<Waiter> waiter;
  asio::strand<asio::any_io_executor> strand;
  asio::cancellation_signal signal;  // touched only on the strand

  void cancel_child(const std::shared_ptr<DeadlineState>& self) {
    asio::post(strand, [self] { self->signal.emit(asio::cancellation_type::terminal); });
  }
};

template <class T>
asio::awaitable<void> deadline_child(std::shared_ptr<DeadlineState<T>> st, asio::awaitable<T> op) {
  std::exception_ptr error;
  std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>> value;
  try {
    if constexpr (std::is_void_v<T>) {
      co_await std::move(op);
      value.emplace();
    } else {
      value.emplace(co_await std::move(op));
    }
  } catch (...) {
    error = std::current_exception();
  }
  AnyHandler<bool> h;
  {
    std::lock_guard lk(st->mutex);
    st->done = true;
    st->value = std::move(value);
    st->error = error;
    if (st->waiter && st->waiter->pending()) h = st->waiter->take();
    st->waiter.reset();
  }
  if (h) h.complete({}, true);
}
// Not a coroutine: g++ 12 mishandles lambda temporaries inside a coroutine's
// co_await expression.
template <class T>
asio::awaitable<bool> deadline_wait(std::shared_ptr<DeadlineState<T>> st, std::optional<Clock::time_point> deadline) {
  using State = DeadlineState<T>;
  return wait_op<bool>([st, deadline](AnyHandler<bool> h, asio::cancellation_slot slot) {
    std::unique_lock lk(st->mutex);
    if (st->done) {
      lk.unlock();
      h.complete({}, true);
      return;
    }
    auto node = std::make_shared<typename State::Waiter>();
    node->handler = std::move(h);
    st->waiter = node;
    arm_node(st, node, deadline, std::optional<bool>(false), slot,
             [](State& s, typename State::Waiter*) { s.waiter.reset(); });
  });
}
}  // namespace detail

template <class T>
using DeadlineResult = std::optional<std::conditional_t<std::is_void_v<T>, std::monostate, T>>;

template <class T>
asio::awaitable<DeadlineResult<T>> with_deadline_at(asio::awaitable<T> op, detail::Clock::time_point deadline) {
  using State = detail::DeadlineState<T>;
  auto st = std::make_shared<State>(co_await asio::this_coro::executor);
  asio::co_spawn(st->strand, detail::deadline_child<T>(st, std::move(op)),
                 asio::bind_cancellation_slot(st->signal.slot(), asio::detached));
  try {
    co_await detail::deadline_wait<T>(st, deadline);
  } catch (...) {
    st->cancel_child(st);  // the caller itself was cancelled
    throw;
  }
  bool timed_out = false;
  {
    std::lock_guard lk(st->mutex);
    timed_out = !st->done;
  }
  if (timed_out) {
    // Withdraw the operation and wait until it has let go, so that nothing it
    // waited for is taken after the caller has moved on. A value that arrived
    // before the withdrawal took effect still wins.
    st->cancel_child(st);
    co_await detail::deadline_wait<T>(st, std::nullopt);
  }
  std::lock_guard lk(st->mutex);
  if (st->value) co_return std::move(st->value);
  if (st->error) {
    if (timed_out) {
      try {
        std::rethrow_exception(st->error);
      } catch (const std::system_error& e) {
        if (e.code() == asio::error::operation_aborted) co_return std::nullopt;
        throw;
      }
    }
    std::rethrow_exception(st->error);
  }
  co_return std::nullopt;
}

template <class T>
asio::awaitable<DeadlineResult<T>> with_deadline(asio::awaitable<T> op, std::chrono::steady_clock::duration d) {
  co_return co_await with_deadline_at(std::move(op), detail::Clock::now() + d);
}

}  // namespace corvane::core::async
