#pragma once
// Shared machinery of CORVANE's own waitable primitives (inbox, one-shot, locks).
//
// A waiter is a node holding a type-erased completion handler. Whoever wakes it
// moves the handler out under the primitive's mutex and completes it after
// unlocking: completion is always posted to the waiter's executor, so a waiter
// never resumes inside another party's lock and handlers are never destroyed
// while a primitive's mutex is held.
#include <asio.hpp>

#include <chrono>
#include <functional>
#include <type_traits>
#include <variant>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <utility>

namespace corvane::core::async::detail {

using Clock = std::chrono::steady_clock;

// Move-only, type-erased handler for the signature void(std::error_code, R).
template <class R>
class AnyHandler {
 public:
  AnyHandler() = default;
  template <class H>
  explicit AnyHandler(H&& h) : impl_(std::make_unique<Impl<std::decay_t<H>>>(std::forward<H>(h))) {}

  explicit operator bool() const noexcept { return impl_ != nullptr; }

  // Posts the completion to the handler's executor. The handler is consumed.
  void complete(std::error_code ec, R r) {
    auto p = std::move(impl_);
    p->post(ec, std::move(r));
  }

  asio::any_io_executor executor() const { return impl_->executor(); }

 private:
  struct Base {
    virtual ~Base() = default;
    virtual void post(std::error_code ec, R r) = 0;
    virtual asio::any_io_executor executor() const = 0;
  };
  template <class H>
  struct Impl final : Base {
    explicit Impl(H&& h) : handler(std::move(h)) {}
    void post(std::error_code ec, R r) override {
      auto ex = asio::get_associated_executor(handler);
      asio::post(ex, [h = std::move(handler), ec, r = std::move(r)]() mutable { std::move(h)(ec, std::move(r)); });
    }
    asio::any_io_executor executor() const override { return asio::get_associated_executor(handler); }
    H handler;
  };
  std::unique_ptr<Base> impl_;
};

// One waiting operation. `handler` is empty once the waiter has been woken,
// timed out or cancelled; every transition happens under the owning primitive's
// mutex, so exactly one of them wins.
template <class R, class Extra = std::monostate>
struct WaitNode {
  AnyHandler<R> handler;
  std::optional<asio::steady_timer> timer;
  Extra extra{};

  bool pending() const noexcept { return static_cast<bool>(handler); }

  // Takes the handler for completion; stops the deadline timer (its handler
  // then finds the node already settled and does nothing).
  AnyHandler<R> take() {
    if (timer) timer->cancel();
    return std::move(handler);
  }
};

template <class Abandon, class State, class Node>
std::function<void()> run_abandon(Abandon& abandon, State& st, Node* node) {
  if constexpr (std::is_void_v<decltype(abandon(st, node))>) {
    abandon(st, node);
    return {};
  } else {
    return abandon(st, node);
  }
}

// Arms a node with an optional deadline and with the caller's cancellation
// slot. `abandon(state, node)` runs under the primitive's mutex when the node is
// still pending: it removes the node from the primitive's queue, and may return
// a callable to run after unlocking (e.g. to wake waiters behind it). The timeout
// completes with (success, timeout_value), a cancellation with
// (operation_aborted, R{}).
template <class State, class Node, class R, class Abandon>
void arm_node(const std::shared_ptr<State>& state, const std::shared_ptr<Node>& node,
              std::optional<Clock::time_point> deadline, std::optional<R> timeout_value, asio::cancellation_slot slot,
              Abandon abandon) {
  std::weak_ptr<State> weak_state = state;
  std::weak_ptr<Node> weak_node = node;
  if (deadline) {
    node->timer.emplace(node->handler.executor(), *deadline);
    node->timer->async_wait(
        [weak_state, weak_node, abandon, tv = std::move(*timeout_value)](std::error_code ec) mutable {
      if (ec) return;  // stopped because the node was settled first
      auto st = weak_state.lock();
      auto nd = weak_node.lock();
      if (!st || !nd) return;
      AnyHandler<R> h;
      std::function<void()> after;
      {
        std::lock_guard lk(st->mutex);
        if (!nd->pending()) return;  // a value that arrived first wins
        after = run_abandon(abandon, *st, nd.get());
        h = std::move(nd->handler);
      }
      h.complete({}, std::move(tv));
      if (after) after();
    });
  }
  if (slot.is_connected()) {
    slot.assign([weak_state, weak_node, abandon](asio::cancellation_type) mutable {
      auto st = weak_state.lock();
      auto nd = weak_node.lock();
      if (!st || !nd) return;
      AnyHandler<R> h;
      std::function<void()> after;
      {
        std::lock_guard lk(st->mutex);
        if (!nd->pending()) return;
        after = run_abandon(abandon, *st, nd.get());
        h = nd->take();
      }
      h.complete(asio::error::operation_aborted, R{});
      if (after) after();
    });
  }
}

// Removes `node` from a queue of shared node pointers.
template <class Queue, class Node>
void erase_node(Queue& q, const Node* node) {
  for (auto it = q.begin(); it != q.end(); ++it) {
    if (it->get() == node) {
      q.erase(it);
      return;
    }
  }
}

// Awaits an operation of signature void(std::error_code, R) built by `init`,
// which receives the type-erased handler and the caller's cancellation slot.
template <class R, class Init>
auto wait_op(Init init) {
  return asio::async_initiate<const asio::use_awaitable_t<>&, void(std::error_code, R)>(
      [init = std::move(init)](auto handler) mutable {
    auto slot = asio::get_associated_cancellation_slot(handler);
    init(AnyHandler<R>(std::move(handler)), slot);
      },
      asio::use_awaitable);
}

}  // namespace corvane::core::async::detail
