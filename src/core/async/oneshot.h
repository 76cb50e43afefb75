#pragma once
// One-shot channel: one value, sent at most once, received at most once.
// Sending never waits; it fails only when the receiver is gone. A receiver whose
// sender disappears without sending learns "sender gone without a value".
#include "core/async/detail/wait_node.h"

#include <expected>
#include <functional>
#include <string>
#include <variant>

namespace corvane::core::async {

enum class OneshotError { SenderGone };

inline std::string to_string(OneshotError) { return "sender gone without a value"; }

namespace detail {

template <class T>
struct OneshotState {
  using Result = std::expected<T, OneshotError>;
  using Waiter = WaitNode<std::optional<Result>>;

  std::mutex mutex;
  std::optional<T> value;
  bool sender_alive = true;
  bool receiver_alive = true;
  std::shared_ptr<Waiter> waiter;
  std::function<void()> on_ready;  // called once, outside the lock

  bool ready_locked() const { return value.has_value() || !sender_alive; }

  // Settles the waiting receiver (if any) with the current outcome. Called with
  // the lock held; returns what must be completed or run after unlocking.
  struct Wake {
    AnyHandler<std::optional<Result>> handler;
    std::optional<Result> result;
    std::function<void()> callback;
    void run() {
      if (handler) handler.complete({}, std::move(result));
      if (callback) callback();
    }
  };
  Wake wake_locked() {
    Wake w;
    if (waiter && waiter->pending()) {
      w.handler = waiter->take();
      w.result = take_locked();
      waiter.reset();
    }
    w.callback = std::move(on_ready);
    on_ready = nullptr;
    return w;
  }
  Result take_locked() {
    if (value) {
      Result r(std::move(*value));
      value.reset();
      return r;
    }
    return std::unexpected(OneshotError::SenderGone);
  }
};

}  // namespace detail

template <class T>
class OneshotSender {
 public:
  OneshotSender() = default;
  explicit OneshotSender(std::shared_ptr<detail::OneshotState<T>> s) : state_(std::move(s)) {}
  OneshotSender(OneshotSender&&) noexcept = default;
  OneshotSender& operator=(OneshotSender&& o) noexcept {
    if (this != &o) {
      release();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  OneshotSender(const OneshotSender&) = delete;
  OneshotSender& operator=(const OneshotSender&) = delete;
  ~OneshotSender() { release(); }

  // Hands the value over without waiting. False when the receiver is gone (the
  // value is then dropped) or a value was sent already. When a waiting
  // receiver is woken, `woken` (if given) gets the executor its resumption
  // was queued on.
  bool send(T v, asio::any_io_executor* woken = nullptr) {
    auto st = std::move(state_);
    if (!st) return false;
    typename detail::OneshotState<T>::Wake w;
    bool delivered = false;
    {
      std::lock_guard lk(st->mutex);
      st->sender_alive = false;
      delivered = st->receiver_alive;
      if (delivered) st->value.emplace(std::move(v));
      w = st->wake_locked();
    }
    if (woken && w.handler) *woken = w.handler.executor();
    w.run();
    return delivered;
  }

  // True while a receiver exists that could take a value.
  bool receiver_alive() const {
    if (!state_) return false;
    std::lock_guard lk(state_->mutex);
    return state_->receiver_alive;
  }

  explicit operator bool() const noexcept { return state_ != nullptr; }

 private:
  void release() {
    auto st = std::move(state_);
    if (!st) return;
    typename detail::OneshotState<T>::Wake w;
    {
      std::lock_guard lk(st->mutex);
      st->sender_alive = false;
      w = st->wake_locked();
    }
    w.run();
  }
  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
class OneshotReceiver {
 public:
  using Result = std::expected<T, OneshotError>;

  OneshotReceiver() = default;
  explicit OneshotReceiver(std::shared_ptr<detail::OneshotState<T>> s) : state_(std::move(s)) {}
  OneshotReceiver(OneshotReceiver&&) noexcept = default;
  OneshotReceiver& operator=(OneshotReceiver&& o) noexcept {
    if (this != &o) {
      release();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  OneshotReceiver(const OneshotReceiver&) = delete;
  OneshotReceiver& operator=(const OneshotReceiver&) = delete;
  ~OneshotReceiver() { release(); }

  // Waits for the value, or for the sender to go away without one.
  asio::awaitable<Result> recv() {
    auto r = co_await recv_impl(std::nullopt);
    co_return std::move(*r);
  }

  // As recv, but gives nullopt once `deadline` has passed. A value that has
  // arrived by the time the deadline is noticed is taken instead.
  // Not a coroutine of its own: one frame less on every request's wait.
  asio::awaitable<std::optional<Result>> recv_until(detail::Clock::time_point deadline) { return recv_impl(deadline); }

  // The outcome if it is already decided (value sent or sender gone).
  std::optional<Result> try_recv() {
    if (!state_) return Result(std::unexpected(OneshotError::SenderGone));
    std::lock_guard lk(state_->mutex);
    if (!state_->ready_locked()) return std::nullopt;
    return state_->take_locked();
  }

  // True once a value was sent or the sender is gone.
  bool ready() const {
    if (!state_) return true;
    std::lock_guard lk(state_->mutex);
    return state_->ready_locked();
  }

  // Runs `f` once when the channel becomes ready (at once if it already is).
  // Used to wake a task that waits on something else, e.g. a cancel signal.
  void on_ready(std::function<void()> f) {
    if (!state_) {
      f();
      return;
    }
    {
      std::lock_guard lk(state_->mutex);
      if (!state_->ready_locked()) {
        state_->on_ready = std::move(f);
        return;
      }
    }
    f();
  }

 private:
  asio::awaitable<std::optional<Result>> recv_impl(std::optional<detail::Clock::time_point> deadline) {
    auto st = state_;
    if (!st) co_return Result(std::unexpected(OneshotError::SenderGone));
    if (auto ready = take_ready(st)) co_return std::move(*ready);
    auto r = co_await wait_for_value(st, deadline);
    co_return r;
  }

  static std::optional<Result> take_ready(const std::shared_ptr<detail::OneshotState<T>>& st) {
    std::lock_guard lk(st->mutex);
    if (st->ready_locked()) return st->take_locked();
    return std::nullopt;
  }

  // Not a coroutine: builds the wait operation (g++ 12 mishandles lambda
  // temporaries inside a coroutine's co_await expression).
  static asio::awaitable<std::optional<Result>> wait_for_value(std::shared_ptr<detail::OneshotState<T>> st,
                                                               std::optional<detail::Clock::time_point> deadline) {
    using Waiter = typename detail::OneshotState<T>::Waiter;
    return detail::wait_op<std::optional<Result>>(
        [st = std::move(st), deadline](detail::AnyHandler<std::optional<Result>> h, asio::cancellation_slot slot) {
      std::unique_lock lk(st->mutex);
      if (st->ready_locked()) {
        auto r = st->take_locked();
        lk.unlock();
        h.complete({}, std::optional<Result>(std::move(r)));
        return;
      }
      auto node = std::make_shared<Waiter>();
      node->handler = std::move(h);
      st->waiter = node;
      detail::arm_node(st, node, deadline, std::optional<std::optional<Result>>(std::optional<Result>{}), slot,
                       [](detail::OneshotState<T>& s, Waiter*) { s.waiter.reset(); });
    });
  }

  void release() {
    auto st = std::move(state_);
    if (!st) return;
    std::optional<T> dropped;
    {
      std::lock_guard lk(st->mutex);
      st->receiver_alive = false;
      dropped = std::move(st->value);
      st->value.reset();
    }
  }

  std::shared_ptr<detail::OneshotState<T>> state_;
};

template <class T>
std::pair<OneshotSender<T>, OneshotReceiver<T>> make_oneshot() {
  auto st = std::make_shared<detail::OneshotState<T>>();
  return {OneshotSender<T>(st), OneshotReceiver<T>(st)};
}

}  // namespace corvane::core::async
