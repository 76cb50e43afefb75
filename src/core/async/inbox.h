#pragma once
// Bounded multi-producer single-consumer inbox.
//
// - A send waits for room while the inbox is full (senders are served in
//   arrival order) and fails only when the receiver is gone or has closed it.
// - The receiver drains everything queued, then sees the end once the last
//   sender copy is gone (or it closed the inbox itself). Ending never drops
//   buffered messages; only dropping the receiver does.
//
// Asio 1.22's experimental channels are not used: their close() can discard
// buffered messages, which the bus must never do.
#include "core/async/detail/wait_node.h"

#include <cstddef>
#include <deque>

namespace corvane::core::async {

inline constexpr std::size_t kDefaultInboxCapacity = 1024;

enum class SendStatus { Sent, Closed, TimedOut };
enum class RecvStatus { Message, Ended, Woken };

template <class T>
struct InboxRecv {
  RecvStatus status = RecvStatus::Ended;
  std::optional<T> message;
};

namespace detail {

template <class T>
struct InboxState {
  using RecvWaiter = WaitNode<InboxRecv<T>, bool /*wakeable*/>;
  using SendWaiter = WaitNode<SendStatus, std::optional<T>>;

  explicit InboxState(std::size_t cap) : capacity(cap == 0 ? 1 : cap) {}

  std::mutex mutex;
  std::deque<T> buffer;
  std::size_t capacity;
  std::size_t senders = 0;
  bool receiver_alive = true;
  bool closed = false;
  bool wake_pending = false;
  std::shared_ptr<RecvWaiter> receiver;
  std::deque<std::shared_ptr<SendWaiter>> blocked;

  bool ended_locked() const { return buffer.empty() && (senders == 0 || closed); }

  // Moves blocked senders into freed room; returns their handlers to complete.
  void admit_blocked_locked(std::vector<AnyHandler<SendStatus>>& done) {
    while (!blocked.empty() && buffer.size() < capacity) {
      auto node = std::move(blocked.front());
      blocked.pop_front();
      buffer.push_back(std::move(*node->extra));
      node->extra.reset();
      done.push_back(node->take());
    }
  }

  // Fails every blocked sender (receiver gone or inbox closed).
  void fail_blocked_locked(std::vector<AnyHandler<SendStatus>>& done, std::deque<T>& dropped) {
    for (auto& node : blocked) {
      if (node->extra) dropped.push_back(std::move(*node->extra));
      node->extra.reset();
      done.push_back(node->take());
    }
    blocked.clear();
  }
};

}  // namespace detail

template <class T>
class InboxSender {
 public:
  InboxSender() = default;
  explicit InboxSender(std::shared_ptr<detail::InboxState<T>> s) : state_(std::move(s)) {
    if (state_) {
      std::lock_guard lk(state_->mutex);
      ++state_->senders;
    }
  }
  InboxSender(const InboxSender& o) : InboxSender(o.state_) {}
  InboxSender(InboxSender&& o) noexcept : state_(std::move(o.state_)) {}
  InboxSender& operator=(const InboxSender& o) {
    if (this != &o) *this = InboxSender(o);
    return *this;
  }
  InboxSender& operator=(InboxSender&& o) noexcept {
    if (this != &o) {
      release();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  ~InboxSender() { release(); }

  explicit operator bool() const noexcept { return state_ != nullptr; }

  // Waits for room; false only when the receiver is gone or closed the inbox.
  asio::awaitable<bool> send(T v) {
    auto s = co_await send_impl(std::move(v), std::nullopt);
    co_return s == SendStatus::Sent;
  }

  // As send, but gives up with TimedOut once `deadline` passes while waiting
  // for room. A message that was admitted before the deadline is noticed stays.
  // Not a coroutine of its own: one frame less on every request.
  asio::awaitable<SendStatus> send_until(T v, detail::Clock::time_point deadline) {
    return send_impl(std::move(v), deadline);
  }

  // True when the receiver is gone or closed the inbox.
  bool is_closed() const {
    if (!state_) return true;
    std::lock_guard lk(state_->mutex);
    return !state_->receiver_alive || state_->closed;
  }

 private:
  // Under the lock: queue `v` when there is room and nobody is ahead of it,
  // handing it straight to a waiting receiver. Nullopt means "wait for room".
  static std::optional<SendStatus> try_push_locked(detail::InboxState<T>& s, T& v,
                                                   detail::AnyHandler<InboxRecv<T>>& wake, InboxRecv<T>& msg) {
    if (!s.receiver_alive || s.closed) return SendStatus::Closed;
    if (!s.blocked.empty() || s.buffer.size() >= s.capacity) return std::nullopt;
    if (s.receiver && s.receiver->pending()) {
      wake = s.receiver->take();
      s.receiver.reset();
      msg.status = RecvStatus::Message;
      msg.message.emplace(std::move(v));
    } else {
      s.buffer.push_back(std::move(v));
    }
    return SendStatus::Sent;
  }

  asio::awaitable<SendStatus> send_impl(T v, std::optional<detail::Clock::time_point> deadline) {
    auto st = state_;
    if (!st) co_return SendStatus::Closed;
    {
      detail::AnyHandler<InboxRecv<T>> wake;
      InboxRecv<T> msg;
      std::optional<SendStatus> status;
      {
        std::lock_guard lk(st->mutex);
        status = try_push_locked(*st, v, wake, msg);
      }
      if (wake) wake.complete({}, std::move(msg));
      if (status) co_return *status;
    }
    auto status = co_await wait_for_room(std::move(st), std::move(v), deadline);
    co_return status;
  }

  // Not a coroutine: g++ 12 mishandles lambda temporaries inside a
  // coroutine's co_await expression.
  static asio::awaitable<SendStatus> wait_for_room(std::shared_ptr<detail::InboxState<T>> st, T v,
                                                   std::optional<detail::Clock::time_point> deadline) {
    using Waiter = typename detail::InboxState<T>::SendWaiter;
    return detail::wait_op<SendStatus>([st = std::move(st), deadline, v = std::move(v)](
                                           detail::AnyHandler<SendStatus> h, asio::cancellation_slot slot) mutable {
      detail::AnyHandler<InboxRecv<T>> wake;
      InboxRecv<T> msg;
      std::unique_lock lk(st->mutex);
      if (auto status = try_push_locked(*st, v, wake, msg)) {
        lk.unlock();
        if (wake) wake.complete({}, std::move(msg));
        h.complete({}, *status);
        return;
      }
      auto node = std::make_shared<Waiter>();
      node->handler = std::move(h);
      node->extra.emplace(std::move(v));
      st->blocked.push_back(node);
      detail::arm_node(st, node, deadline, std::optional<SendStatus>(SendStatus::TimedOut), slot,
                       [](detail::InboxState<T>& s, Waiter* n) { detail::erase_node(s.blocked, n); });
    });
  }

  void release() {
    auto st = std::move(state_);
    if (!st) return;
    detail::AnyHandler<InboxRecv<T>> wake;
    {
      std::lock_guard lk(st->mutex);
      if (--st->senders == 0 && st->buffer.empty() && st->receiver && st->receiver->pending()) {
        wake = st->receiver->take();
        st->receiver.reset();
      }
    }
    if (wake) wake.complete({}, InboxRecv<T>{RecvStatus::Ended, std::nullopt});
  }

  std::shared_ptr<detail::InboxState<T>> state_;
};

// Wakes a receiver waiting in recv_or_woken (used for a task's cancel signal).
template <class T>
class InboxWaker {
 public:
  InboxWaker() = default;
  explicit InboxWaker(std::weak_ptr<detail::InboxState<T>> s) : state_(std::move(s)) {}
  void wake() const {
    auto st = state_.lock();
    if (!st) return;
    detail::AnyHandler<InboxRecv<T>> h;
    {
      std::lock_guard lk(st->mutex);
      if (st->receiver && st->receiver->pending() && st->receiver->extra) {
        h = st->receiver->take();
        st->receiver.reset();
      } else {
        st->wake_pending = true;
      }
    }
    if (h) h.complete({}, InboxRecv<T>{RecvStatus::Woken, std::nullopt});
  }

 private:
  std::weak_ptr<detail::InboxState<T>> state_;
};

template <class T>
class InboxReceiver {
 public:
  InboxReceiver() = default;
  explicit InboxReceiver(std::shared_ptr<detail::InboxState<T>> s) : state_(std::move(s)) {}
  InboxReceiver(InboxReceiver&&) noexcept = default;
  InboxReceiver& operator=(InboxReceiver&& o) noexcept {
    if (this != &o) {
      release();
      state_ = std::move(o.state_);
    }
    return *this;
  }
  InboxReceiver(const InboxReceiver&) = delete;
  InboxReceiver& operator=(const InboxReceiver&) = delete;
  ~InboxReceiver() { release(); }

  // The next message; nullopt once the inbox has ended and is drained.
  asio::awaitable<std::optional<T>> recv() {
    auto r = co_await recv_impl(false);
    co_return std::move(r.message);
  }

  // As recv, but also returns Woken when the inbox's waker fires.
  asio::awaitable<InboxRecv<T>> recv_or_woken() { return recv_impl(true); }

  InboxWaker<T> waker() const { return InboxWaker<T>(state_); }

  // Stops further sends (they fail); what is queued can still be drained.
  void close() {
    if (!state_) return;
    std::vector<detail::AnyHandler<SendStatus>> done;
    std::deque<T> dropped;
    detail::AnyHandler<InboxRecv<T>> wake;
    {
      std::lock_guard lk(state_->mutex);
      state_->closed = true;
      state_->fail_blocked_locked(done, dropped);
      if (state_->buffer.empty() && state_->receiver && state_->receiver->pending()) {
        wake = state_->receiver->take();
        state_->receiver.reset();
      }
    }
    for (auto& h : done) h.complete({}, SendStatus::Closed);
    if (wake) wake.complete({}, InboxRecv<T>{RecvStatus::Ended, std::nullopt});
  }

  std::size_t size() const {
    if (!state_) return 0;
    std::lock_guard lk(state_->mutex);
    return state_->buffer.size();
  }

 private:
  static InboxRecv<T> take_locked(detail::InboxState<T>& s, bool wakeable,
                                  std::vector<detail::AnyHandler<SendStatus>>& done, bool& ready) {
    ready = true;
    if (wakeable && s.wake_pending) {
      s.wake_pending = false;
      return {RecvStatus::Woken, std::nullopt};
    }
    if (!s.buffer.empty()) {
      InboxRecv<T> r{RecvStatus::Message, std::move(s.buffer.front())};
      s.buffer.pop_front();
      s.admit_blocked_locked(done);
      return r;
    }
    if (s.ended_locked()) return {RecvStatus::Ended, std::nullopt};
    ready = false;
    return {};
  }

  asio::awaitable<InboxRecv<T>> recv_impl(bool wakeable) {
    auto st = state_;
    if (!st) co_return InboxRecv<T>{RecvStatus::Ended, std::nullopt};
    {
      std::vector<detail::AnyHandler<SendStatus>> done;
      bool ready = false;
      InboxRecv<T> r;
      {
        std::lock_guard lk(st->mutex);
        r = take_locked(*st, wakeable, done, ready);
      }
      for (auto& h : done) h.complete({}, SendStatus::Sent);
      if (ready) co_return r;
    }
    auto r = co_await wait_for_message(std::move(st), wakeable);
    co_return r;
  }

  // Not a coroutine (see wait_for_room).
  static asio::awaitable<InboxRecv<T>> wait_for_message(std::shared_ptr<detail::InboxState<T>> st, bool wakeable) {
    using Waiter = typename detail::InboxState<T>::RecvWaiter;
    return detail::wait_op<InboxRecv<T>>(
        [st = std::move(st), wakeable](detail::AnyHandler<InboxRecv<T>> h, asio::cancellation_slot slot) {
      std::vector<detail::AnyHandler<SendStatus>> done;
      bool ready = false;
      std::unique_lock lk(st->mutex);
      auto r = take_locked(*st, wakeable, done, ready);
      if (ready) {
        lk.unlock();
        for (auto& d : done) d.complete({}, SendStatus::Sent);
        h.complete({}, std::move(r));
        return;
      }
      auto node = std::make_shared<Waiter>();
      node->handler = std::move(h);
      node->extra = wakeable;
      st->receiver = node;
      detail::arm_node(st, node, std::nullopt, std::optional<InboxRecv<T>>{}, slot,
                       [](detail::InboxState<T>& s, Waiter*) { s.receiver.reset(); });
    });
  }

  void release() {
    auto st = std::move(state_);
    if (!st) return;
    std::vector<detail::AnyHandler<SendStatus>> done;
    std::deque<T> dropped;
    {
      std::lock_guard lk(st->mutex);
      st->receiver_alive = false;
      st->fail_blocked_locked(done, dropped);
      dropped.insert(dropped.end(), std::make_move_iterator(st->buffer.begin()),
                     std::make_move_iterator(st->buffer.end()));
      st->buffer.clear();
    }
    for (auto& h : done) h.complete({}, SendStatus::Closed);
  }

  std::shared_ptr<detail::InboxState<T>> state_;
};

template <class T>
std::pair<InboxSender<T>, InboxReceiver<T>> make_inbox(std::size_t capacity = kDefaultInboxCapacity) {
  auto st = std::make_shared<detail::InboxState<T>>(capacity);
  return {InboxSender<T>(st), InboxReceiver<T>(st)};
}

}  // namespace corvane::core::async
