#pragma once
// The in-process message bus: module inboxes, dependency lists, event
// subscriptions and the requests that wait for a response, each table behind
// its own async lock. No operation holds two of these locks at once, and none
// is held while a message waits for room or for a reply.
#include <atomic>
#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/async/async_mutex.h"
#include "core/async/async_rwlock.h"
#include "core/async/inbox.h"
#include "core/async/oneshot.h"
#include "core/bus/envelope.h"

namespace corvane::core {

using InboxSender = async::InboxSender<Envelope>;
using InboxReceiver = async::InboxReceiver<Envelope>;

inline constexpr std::size_t kInboxCapacity = 1024;
// The limit of the shell's own requests (module calls use 5 s).
inline constexpr std::chrono::seconds kCommandRequestTimeout{30};

struct Subscription {
  std::string subscriber;
  std::string pattern;
  bool operator==(const Subscription&) const = default;
};

// "*" matches every topic; "a.b.*" matches topics that begin with "a.b.";
// any other pattern matches only the equal topic. Byte-exact.
bool pattern_matches(std::string_view pattern, std::string_view topic);
// The subscriber ids with at least one pattern matching the topic.
std::set<std::string> subscription_matches(const std::vector<Subscription>& subs, std::string_view topic);
// The method equals the module id, or begins with the id followed by ".".
bool method_belongs_to(std::string_view module_id, std::string_view method);
// A fresh random UUID version 4, lower-case hyphenated.
std::string new_request_id();

class Bus;

// Removes a request's pending entry when the request ends in any way other
// than the ones that already removed it: an aborted or dropped requester
// must not leave its entry behind.
class PendingEntry {
 public:
  PendingEntry() = default;
  PendingEntry(std::shared_ptr<Bus> bus, std::string id) : bus_(std::move(bus)), id_(std::move(id)) {}
  PendingEntry(PendingEntry&& o) noexcept : bus_(std::move(o.bus_)), id_(std::move(o.id_)) {}
  PendingEntry& operator=(PendingEntry&& o) noexcept;
  ~PendingEntry() { abandon(); }

  const std::string& id() const noexcept { return id_; }
  const std::shared_ptr<Bus>& bus() const noexcept { return bus_; }
  // The entry is known to be gone (answered, timed out, send failed).
  void settled() noexcept { bus_.reset(); }

 private:
  void abandon() noexcept;
  std::shared_ptr<Bus> bus_;
  std::string id_;
};

// A request that is queued in its target's inbox and waits for the reply.
// The deadline was fixed when the request was sent.
class PendingReply {
 public:
  PendingReply() = default;
  PendingReply(PendingReply&&) noexcept = default;
  PendingReply& operator=(PendingReply&&) noexcept = default;

  // A result as the module gave it: a value, or the JSON text it wrote.
  using Answer = std::variant<Json, JsonText>;

  const std::string& id() const noexcept { return entry_.id(); }
  // Waits for the response until the deadline; a reply that has arrived by
  // then wins. Call once (this or wait_answer).
  asio::awaitable<std::expected<Json, RpcError>> wait();
  // The same, a result written as text handed over as it was written: for
  // the shell, which passes the text on to the page unread.
  asio::awaitable<std::expected<Answer, RpcError>> wait_answer();
  // What wait gives for wait_answer's outcome: a text answer read as JSON.
  static std::expected<Json, RpcError> to_json(std::expected<Answer, RpcError> answer);

 private:
  friend class Bus;
  PendingEntry entry_;
  async::OneshotReceiver<Envelope> reply_;
  async::detail::Clock::time_point deadline_{};
  std::chrono::nanoseconds timeout_{0};
};

class Bus : public std::enable_shared_from_this<Bus> {
  struct Token {};

 public:
  explicit Bus(Token) {}
  // Bus::new: a bus with four empty tables.
  static std::shared_ptr<Bus> create();

  // Creates an inbox of 1024 envelopes for the owner (replacing an earlier
  // one) and returns its receiving end.
  asio::awaitable<InboxReceiver> register_inbox(std::string owner);
  // Removes the owner's inbox, then every subscription of the owner.
  asio::awaitable<void> unregister(std::string owner);
  asio::awaitable<void> register_dependencies(std::string module_id, std::vector<std::string> deps);
  asio::awaitable<void> subscribe(std::string subscriber, std::string pattern);
  // The longest registered module id that owns the method.
  asio::awaitable<std::optional<std::string>> route_method(std::string method);

  // A request from the shell: any registered module, waiting at most
  // `timeout` in all (the wait for inbox room included).
  asio::awaitable<std::expected<Json, RpcError>> request(std::string method, Json params,
                                                         std::chrono::nanoseconds timeout);
  // The same in two phases: returns once the envelope is queued, so a caller
  // can keep its order of enqueueing and wait for the replies afterwards.
  asio::awaitable<std::expected<PendingReply, RpcError>> send_request(std::string method, Json params,
                                                                      std::chrono::nanoseconds timeout);
  // A module's request: only modules in the caller's dependency list.
  asio::awaitable<std::expected<Json, RpcError>> request_from(std::string caller, std::string method, Json params,
                                                              std::chrono::nanoseconds timeout);
  // Hands a response to the request waiting under its id. When that wakes
  // a waiting requester, `woken` (if given) gets the executor its
  // resumption was queued on.
  asio::awaitable<std::expected<void, BusError>> deliver_response(Envelope envelope,
                                                                  asio::any_io_executor* woken = nullptr);
  // The same at once, as the pending mutex is almost always free: nothing
  // (and the envelope left as it was) when it is held.
  std::optional<std::expected<void, BusError>> try_deliver_response(Envelope& envelope,
                                                                    asio::any_io_executor* woken = nullptr);
  // Answers every waiting request with -32093 "cancelled: " + reason.
  asio::awaitable<void> cancel_pending(std::string reason);
  // Delivers a copy of the event to every matching subscriber's inbox,
  // waiting for room; a closed inbox costs only that subscriber its copy.
  asio::awaitable<std::expected<void, BusError>> publish(std::string topic, Json payload);

  // Introspection (module list, diagnostics, tests).
  asio::awaitable<bool> has_inbox(std::string owner);
  asio::awaitable<std::vector<Subscription>> subscriptions();
  asio::awaitable<std::size_t> pending_count();

 private:
  friend class PendingReply;
  asio::awaitable<std::expected<PendingReply, RpcError>> deliver(std::string target, std::string method, Json params,
                                                                 std::chrono::nanoseconds timeout);
  asio::awaitable<void> forget_pending(std::string id);
  // The pending mutex, taken with the entries of abandoned requests removed.
  asio::awaitable<async::AsyncMutex::Guard> lock_pending();
  // The same without waiting: nothing when the mutex is held. A request's
  // steps take their locks this way first, as they are almost always free,
  // and wait only when they are not.
  std::optional<async::AsyncMutex::Guard> try_lock_pending();
  // The longest registered module id that owns the method; the caller holds
  // the dependency lock.
  std::optional<std::string> route_locked(std::string_view method) const;
  // Gives a response to its waiting request (moving it out of `envelope`),
  // or logs it as an orphan; the caller holds the pending mutex.
  void hand_over_locked(Envelope& envelope, asio::any_io_executor* woken);
  friend class PendingEntry;
  // Never waits: called from destructors, possibly while the runtime drops
  // the requester's frame.
  void abandon_pending(std::string id) noexcept;
  // Caller holds the pending mutex; returns the removed senders so they are
  // released after it.
  std::vector<async::OneshotSender<Envelope>> drop_abandoned_locked();

  async::AsyncRwLock inboxes_lock_;
  std::unordered_map<std::string, InboxSender> inboxes_;
  async::AsyncRwLock deps_lock_;
  std::unordered_map<std::string, std::vector<std::string>> dependency_lists_;
  async::AsyncRwLock subs_lock_;
  std::vector<Subscription> subscriptions_;
  async::AsyncMutex pending_lock_;
  std::unordered_map<std::string, async::OneshotSender<Envelope>> pending_;
  // Ids whose requester went away while the pending mutex was taken; removed
  // by the next holder of that mutex.
  std::mutex abandoned_mutex_;
  std::vector<std::string> abandoned_;
  // Whether abandoned_ may hold ids: the pending mutex's holders look at
  // it first, so that a request's steps take no second lock when, as nearly
  // always, nobody has gone away.
  std::atomic<bool> any_abandoned_{false};
};

}  // namespace corvane::core
