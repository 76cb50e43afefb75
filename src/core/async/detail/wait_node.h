#pragma once
// Shared machinery of CORVANE's own waitable primitives (inbox, one-shot, locks).
//
// A waiter is a node holding a type-erased completion handler. Whoever wakes it
// moves the handler out under the primitive's mutex and completes it after
// unlocking: completion is always queued on the waiter's executor, so a waiter
// never resumes inside another party's lock and handlers are never destroyed
// while a primitive's mutex is held.
#include <asio.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <vector>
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

  // Queues the completion on the handler's executor, never running it here.
  // Deferred rather than posted: on a worker of the waiter's own context the
  // waiter resumes on this very thread once its current step returns, instead
  // of waking another idle worker for it. A request's steps (into the inbox,
  // the module's answer, the reply to the waiting caller) then mostly run on
  // the one thread that is already awake. From any other thread it is a post.
  // The handler is consumed.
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
      asio::defer(ex, [h = std::move(handler), ec, r = std::move(r)]() mutable { std::move(h)(ec, std::move(r)); });
    }
    asio::any_io_executor executor() const override { return asio::get_associated_executor(handler); }
    H handler;
  };
  std::unique_ptr<Base> impl_;
};

// The deadlines of one execution context's waiters, behind one timer. A
// waiter that is settled first only leaves the table (no timer is touched, so
// nothing is posted and no thread is woken); the timer is moved only when a
// new deadline comes before the one it is set for, and when it fires it runs
// what has expired and sets itself for the next deadline. Most waits end long
// before their deadline, so most of them never reach the timer at all.
// The timer may stay set after its waiters are gone: on a bare io_context it
// keeps run() from returning until it fires (the runtime's workers run until
// it stops, so there it costs nothing).
class DeadlineTable {
 public:
  using Key = std::pair<Clock::time_point, std::uint64_t>;

  // Runs `expire` (outside every lock, on a thread of the context) once the
  // deadline has passed, unless the key is cancelled first.
  Key add(Clock::time_point deadline, std::function<void()> expire) {
    bool rearm = false;
    Key key;
    {
      std::lock_guard lk(mutex_);
      key = Key{deadline, next_id_++};
      entries_.emplace(key, std::move(expire));
      if (!closed_ && (!armed_ || deadline < armed_at_)) {
        armed_ = true;
        armed_at_ = deadline;
        rearm = true;
      }
    }
    if (rearm && arm) arm();
    return key;
  }

  void cancel(const Key& key) {
    std::function<void()> dropped;  // released after the unlock
    std::lock_guard lk(mutex_);
    if (auto it = entries_.find(key); it != entries_.end()) {
      dropped = std::move(it->second);
      entries_.erase(it);
    }
  }

  // The moment the timer is to be set for, if any.
  std::optional<Clock::time_point> armed_at() {
    std::lock_guard lk(mutex_);
    if (!armed_ || closed_) return std::nullopt;
    return armed_at_;
  }

  // The context is going away: no timer any more, and nothing expires.
  void close() {
    std::map<Key, std::function<void()>> dropped;
    std::lock_guard lk(mutex_);
    closed_ = true;
    dropped.swap(entries_);
  }

  // Sets the owning service's timer for armed_at(); given once, before use.
  std::function<void()> arm;

  // The timer fired at `now`: the expired entries, with the next deadline to
  // set the timer for, if any.
  std::vector<std::function<void()>> take_expired(Clock::time_point now, std::optional<Clock::time_point>& next) {
    std::vector<std::function<void()>> due;
    std::lock_guard lk(mutex_);
    armed_ = false;
    while (!entries_.empty() && entries_.begin()->first.first <= now) {
      due.push_back(std::move(entries_.begin()->second));
      entries_.erase(entries_.begin());
    }
    if (!closed_ && !entries_.empty()) {
      armed_ = true;
      armed_at_ = entries_.begin()->first.first;
      next = armed_at_;
    }
    return due;
  }

 private:
  std::mutex mutex_;
  std::map<Key, std::function<void()>> entries_;
  std::uint64_t next_id_ = 0;
  bool armed_ = false;
  Clock::time_point armed_at_{};
  bool closed_ = false;
};

// The deadline table of one execution context, with its one timer.
class DeadlineService : public asio::execution_context::service {
 public:
  static inline asio::execution_context::id id;
  explicit DeadlineService(asio::execution_context& ctx) : service(ctx), table_(std::make_shared<DeadlineTable>()) {
    table_->arm = [this] { arm(); };
  }

  // The table outlives the context in the waiters that still hold it.
  const std::shared_ptr<DeadlineTable>& table() const noexcept { return table_; }

  // An executor of the context for the timer, taken from the first waiter;
  // a strand is seen through, so the timer serves no task's strand.
  void adopt_executor(const asio::any_io_executor& ex) {
    std::lock_guard lk(timer_mutex_);
    if (!executor_ && !shut_down_) executor_.emplace(plain(ex));
  }

 private:
  static asio::any_io_executor plain(const asio::any_io_executor& ex) {
    if (auto* s = ex.target<asio::strand<asio::io_context::executor_type>>()) return s->get_inner_executor();
    if (auto* s = ex.target<asio::strand<asio::any_io_executor>>()) return plain(s->get_inner_executor());
    return ex;
  }

  // Sets the timer for the table's earliest deadline. The table is asked
  // under the timer's lock, so of two racing callers the later one sets it.
  void arm() {
    std::lock_guard lk(timer_mutex_);
    if (shut_down_) return;
    const auto at = table_->armed_at();
    if (!at || (waiting_ && timer_at_ == *at)) return;
    if (!timer_) {
      if (!executor_) return;
      timer_.emplace(*executor_);
    }
    timer_->expires_at(*at);
    timer_at_ = *at;
    waiting_ = true;
    timer_->async_wait([this](std::error_code ec) {
      if (ec) return;  // moved to another deadline, or the context ends
      fire();
    });
  }

  void fire() {
    {
      std::lock_guard lk(timer_mutex_);
      waiting_ = false;
    }
    std::optional<Clock::time_point> next;
    auto due = table_->take_expired(Clock::now(), next);
    if (next) arm();
    for (auto& f : due) f();
  }

  void shutdown() override {
    table_->close();
    std::lock_guard lk(timer_mutex_);
    shut_down_ = true;
    timer_.reset();
    executor_.reset();
  }

  std::shared_ptr<DeadlineTable> table_;
  std::optional<asio::any_io_executor> executor_;  // under timer_mutex_
  std::mutex timer_mutex_;
  std::optional<asio::steady_timer> timer_;  // under timer_mutex_
  Clock::time_point timer_at_{};             // under timer_mutex_
  bool waiting_ = false;                     // under timer_mutex_
  bool shut_down_ = false;                   // under timer_mutex_
};

// A deadline registered in its context's table.
struct DeadlineTicket {
  std::shared_ptr<DeadlineTable> table;
  DeadlineTable::Key key{};
  void cancel() {
    if (auto t = std::move(table)) t->cancel(key);
  }
};

// One waiting operation. `handler` is empty once the waiter has been woken,
// timed out or cancelled; every transition happens under the owning primitive's
// mutex, so exactly one of them wins.
template <class R, class Extra = std::monostate>
struct WaitNode {
  AnyHandler<R> handler;
  DeadlineTicket deadline;
  Extra extra{};

  bool pending() const noexcept { return static_cast<bool>(handler); }

  // Takes the handler for completion; withdraws the deadline (should it fire
  // all the same, it finds the node already settled and does nothing).
  AnyHandler<R> take() {
    deadline.cancel();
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
    const auto ex = node->handler.executor();
    auto& service = asio::use_service<DeadlineService>(asio::query(ex, asio::execution::context));
    service.adopt_executor(ex);
    auto table = service.table();
    auto expire = [weak_state, weak_node, abandon, tv = std::move(*timeout_value)]() mutable {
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
    };
    // Registered under the primitive's mutex (the caller holds it), so the
    // ticket is in place before anyone can take the node.
    // Held by a shared pointer: the timeout value may be move-only, and the
    // table keeps copyable callables.
    auto shared = std::make_shared<decltype(expire)>(std::move(expire));
    node->deadline.key = table->add(*deadline, [shared] { (*shared)(); });
    node->deadline.table = std::move(table);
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
