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

class DeadlineTable;

// A waiter's deadline, held in the waiter itself: registering it allocates
// nothing, as every timed wait of a request does it. While it is in a table,
// `index` is its place in the table's heap (under the table's mutex); `pin`
// and `expire` let the table's timer hold the waiter and its primitive while
// it runs the timeout, and `table` is the waiter's own (set and moved out
// only under the primitive's mutex).
struct DeadlineTicket {
  static constexpr std::size_t kNotQueued = static_cast<std::size_t>(-1);

  Clock::time_point at{};
  std::uint64_t order = 0;  // among equal deadlines, the first registered expires first
  std::size_t index = kNotQueued;
  std::weak_ptr<void> node;
  std::weak_ptr<void> state;
  void (*expire)(const std::shared_ptr<void>& node, const std::shared_ptr<void>& state) = nullptr;
  std::shared_ptr<DeadlineTable> table;

  DeadlineTicket() = default;
  DeadlineTicket(const DeadlineTicket&) = delete;
  DeadlineTicket& operator=(const DeadlineTicket&) = delete;
  // A waiter that goes away unsettled leaves the table first, so that the
  // timer never reaches a ticket that is gone.
  ~DeadlineTicket() { cancel(); }

  inline void cancel();
};

// The deadlines of one execution context's waiters, behind one timer: a heap
// of the tickets themselves, earliest first. A waiter that is settled first
// only leaves the heap (no timer is touched, so nothing is posted and no
// thread is woken); the timer is moved only when a new deadline comes before
// the one it is set for, and when it fires it runs what has expired and sets
// itself for the next deadline. Most waits end long before their deadline,
// so most of them never reach the timer at all.
// The timer may stay set after its waiters are gone: on a bare io_context it
// keeps run() from returning until it fires (the runtime's workers run until
// it stops, so there it costs nothing).
class DeadlineTable {
 public:
  // A waiter the timer has found expired, held until its timeout has run.
  struct Due {
    std::shared_ptr<void> node;
    std::shared_ptr<void> state;
    void (*expire)(const std::shared_ptr<void>&, const std::shared_ptr<void>&);
    void run() {
      if (node && state) expire(node, state);
    }
  };

  // Queues the ticket, whose deadline is set, to expire unless it is
  // cancelled first. False when the context is gone (closed): nothing would
  // ever expire it.
  bool add(DeadlineTicket& t) {
    bool rearm = false;
    {
      std::lock_guard lk(mutex_);
      if (closed_) return false;
      t.order = next_order_++;
      t.index = heap_.size();
      heap_.push_back(&t);
      sift_up(t.index);
      if (!armed_ || t.at < armed_at_) {
        armed_ = true;
        armed_at_ = t.at;
        rearm = true;
      }
    }
    if (rearm && arm) arm();
    return true;
  }

  void cancel(DeadlineTicket& t) {
    std::lock_guard lk(mutex_);
    if (t.index != DeadlineTicket::kNotQueued) remove_at(t.index);
  }

  // The moment the timer is to be set for, if any.
  std::optional<Clock::time_point> armed_at() {
    std::lock_guard lk(mutex_);
    if (!armed_ || closed_) return std::nullopt;
    return armed_at_;
  }

  // The context is going away: no timer any more, and nothing expires.
  void close() {
    std::lock_guard lk(mutex_);
    closed_ = true;
    for (auto* t : heap_) t->index = DeadlineTicket::kNotQueued;
    heap_.clear();
  }

  bool closed() {
    std::lock_guard lk(mutex_);
    return closed_;
  }

  // Sets the owning service's timer for armed_at(); given once, before use.
  std::function<void()> arm;

  // The timer fired at `now`: the expired waiters still there, with the next
  // deadline to set the timer for, if any. Each is held here, under the
  // mutex its ticket leaves the heap by, so none can be gone before it runs.
  std::vector<Due> take_expired(Clock::time_point now, std::optional<Clock::time_point>& next) {
    std::vector<Due> due;
    std::lock_guard lk(mutex_);
    armed_ = false;
    while (!heap_.empty() && heap_.front()->at <= now) {
      DeadlineTicket& t = *heap_.front();
      remove_at(0);
      // Kept even when one of them is gone: what is let go here is let go
      // after the unlock, as a waiter that goes away leaves this heap.
      due.push_back(Due{t.node.lock(), t.state.lock(), t.expire});
    }
    if (!closed_ && !heap_.empty()) {
      armed_ = true;
      armed_at_ = heap_.front()->at;
      next = armed_at_;
    }
    return due;
  }

 private:
  static bool earlier(const DeadlineTicket* a, const DeadlineTicket* b) {
    return a->at < b->at || (a->at == b->at && a->order < b->order);
  }
  void place(std::size_t i, DeadlineTicket* t) {
    heap_[i] = t;
    t->index = i;
  }
  void sift_up(std::size_t i) {
    DeadlineTicket* t = heap_[i];
    while (i > 0) {
      const std::size_t parent = (i - 1) / 2;
      if (!earlier(t, heap_[parent])) break;
      place(i, heap_[parent]);
      i = parent;
    }
    place(i, t);
  }
  void sift_down(std::size_t i) {
    DeadlineTicket* t = heap_[i];
    const std::size_t n = heap_.size();
    for (;;) {
      std::size_t child = 2 * i + 1;
      if (child >= n) break;
      if (child + 1 < n && earlier(heap_[child + 1], heap_[child])) ++child;
      if (!earlier(heap_[child], t)) break;
      place(i, heap_[child]);
      i = child;
    }
    place(i, t);
  }
  void remove_at(std::size_t i) {
    heap_[i]->index = DeadlineTicket::kNotQueued;
    DeadlineTicket* last = heap_.back();
    heap_.pop_back();
    if (i == heap_.size()) return;
    place(i, last);
    if (i > 0 && earlier(last, heap_[(i - 1) / 2]))
      sift_up(i);
    else
      sift_down(i);
  }

  std::mutex mutex_;
  std::vector<DeadlineTicket*> heap_;
  std::uint64_t next_order_ = 0;
  bool armed_ = false;
  Clock::time_point armed_at_{};
  bool closed_ = false;
};

inline void DeadlineTicket::cancel() {
  if (auto t = std::move(table)) t->cancel(*this);
}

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
    for (auto& d : due) d.run();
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

// The deadline table of the context `ex` belongs to. The last one found is
// kept for the thread: a context found again at the same address after the
// one before it there has gone finds that one's table closed, and is looked
// up anew.
inline std::shared_ptr<DeadlineTable> deadline_table_for(const asio::any_io_executor& ex, bool look_up) {
  struct Last {
    const asio::execution_context* context = nullptr;
    std::shared_ptr<DeadlineTable> table;
  };
  thread_local Last last;
  auto& context = asio::query(ex, asio::execution::context);
  if (look_up || last.context != &context || !last.table) {
    auto& service = asio::use_service<DeadlineService>(context);
    service.adopt_executor(ex);
    last.context = &context;
    last.table = service.table();
  }
  return last.table;
}

// One waiting operation. `handler` is empty once the waiter has been woken,
// timed out or cancelled; every transition happens under the owning primitive's
// mutex, so exactly one of them wins.
template <class R, class Extra = std::monostate>
struct WaitNode {
  AnyHandler<R> handler;
  std::optional<R> timeout_value;  // what the deadline completes the wait with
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

// The timeout of a waiter whose deadline has passed: unless it was settled
// first, it leaves its primitive's queue and completes with its timeout value.
template <class State, class Node, class R, class Abandon>
void expire_node(const std::shared_ptr<void>& node_ptr, const std::shared_ptr<void>& state_ptr) {
  auto& st = *static_cast<State*>(state_ptr.get());
  auto* nd = static_cast<Node*>(node_ptr.get());
  AnyHandler<R> h;
  std::optional<R> value;
  std::function<void()> after;
  {
    std::lock_guard lk(st.mutex);
    if (!nd->pending()) return;  // a value that arrived first wins
    Abandon abandon{};
    after = run_abandon(abandon, st, nd);
    h = std::move(nd->handler);
    value = std::move(nd->timeout_value);
  }
  h.complete({}, std::move(*value));
  if (after) after();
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
    static_assert(std::is_default_constructible_v<Abandon>, "a deadline's abandon captures nothing");
    const auto ex = node->handler.executor();
    node->timeout_value = std::move(timeout_value);
    DeadlineTicket& ticket = node->deadline;
    ticket.at = *deadline;
    ticket.node = weak_node;
    ticket.state = weak_state;
    ticket.expire = &expire_node<State, Node, R, Abandon>;
    // Registered under the primitive's mutex (the caller holds it), so the
    // ticket is in place before anyone can take the node.
    for (bool look_up : {false, true}) {
      auto table = deadline_table_for(ex, look_up);
      if (table->add(ticket)) {
        ticket.table = std::move(table);
        break;
      }
    }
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
