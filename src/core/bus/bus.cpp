/*
 * Routes requests, responses and events between named modules that each own an inbox. A request is
 * matched to a target through the dependency lists, recorded under a fresh id in the pending
 * table, and sent to the target's inbox. The response comes back through deliver_response or
 * try_deliver_response, which look up that id and pass the envelope to the waiting caller's
 * one-shot channel. Events go instead to the inboxes of subscribers whose pattern matches the
 * topic. Inboxes, subscriptions, dependency lists and pending requests each have their own lock,
 * and none is held while an inbox send is awaited.
 */
#include "core/bus/bus.h"

#include <sys/random.h>
#include <uuid/uuid.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

#include "core/log.h"

namespace corvane::core {

// A star has meaning only alone or as a final ".*"; anywhere else it is compared literally. The
// kept dot means "notes.*" matches "notes.created" but neither "notes" nor "notesx.created".
bool pattern_matches(std::string_view pattern, std::string_view topic) {
  if (pattern == "*") return true;
  if (pattern.size() >= 2 && pattern.ends_with(".*")) {
    auto prefix = pattern.substr(0, pattern.size() - 1);  // keeps the "."
    return topic.size() >= prefix.size() && topic.starts_with(prefix);
  }
  return pattern == topic;
}

// The set folds overlapping patterns together: a subscriber holding both "*" and "notes.*" appears
// once, so it gets one copy of "notes.created".
std::set<std::string> subscription_matches(const std::vector<Subscription>& subs, std::string_view topic) {
  std::set<std::string> out;
  for (const auto& s : subs)
    if (pattern_matches(s.pattern, topic)) out.insert(s.subscriber);
  return out;
}

// The character after the id must be a dot, so "notes" owns "notes.list" but not "notes_old.list".
// The size test comes first because it makes the index valid.
bool method_belongs_to(std::string_view module_id, std::string_view method) {
  if (method == module_id) return true;
  return method.size() > module_id.size() && method.starts_with(module_id) && method[module_id.size()] == '.';
}

namespace {

// Fills `out` from the kernel's random source; false when it is unavailable.
bool system_random(unsigned char* out, std::size_t n) {
  while (n > 0) {
    // getrandom may be interrupted by a signal or return fewer bytes than asked for, so the loop
    // goes on from where the last call stopped.
    const ssize_t got = ::getrandom(out, n, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    out += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

}  // namespace

// The random bytes come from the system's source a batch at a time: libuuid's
// generator reseeds its own generator from the process and user ids on every
// call, several system calls that each request would pay for.
std::string new_request_id() {
  constexpr std::size_t kIdBytes = 16, kBatch = 32;
  thread_local std::array<unsigned char, kIdBytes * kBatch> pool;
  // Starting at the pool's end makes a thread's first call fill it. Being per thread, the pool
  // needs no lock; one fill of 512 bytes serves 32 ids.
  thread_local std::size_t used = pool.size();
  uuid_t u;
  // The position is reset only after a complete fill. After a failed one it stays at the end, so
  // partly written bytes are not used: this id comes from libuuid and the next call tries the fill
  // again.
  if (used == pool.size() && system_random(pool.data(), pool.size())) used = 0;
  if (used < pool.size()) {
    std::memcpy(u, pool.data() + used, kIdBytes);
    used += kIdBytes;
    // Only the high four bits change, so a random 0xab becomes 0x4b.
    u[6] = static_cast<unsigned char>((u[6] & 0x0f) | 0x40);  // version 4
    u[8] = static_cast<unsigned char>((u[8] & 0x3f) | 0x80);  // RFC 4122 variant
  } else {
    uuid_generate_random(u);
  }
  // The text form is 36 characters plus the terminating zero that uuid_unparse_lower writes.
  char text[37];
  uuid_unparse_lower(u, text);
  return std::string(text, 36);
}

// The entry held so far is abandoned before its fields are overwritten; otherwise its id would be
// lost and its request would stay in the pending table.
PendingEntry& PendingEntry::operator=(PendingEntry&& o) noexcept {
  if (this != &o) {
    abandon();
    bus_ = std::move(o.bus_);
    id_ = std::move(o.id_);
  }
  return *this;
}

void PendingEntry::abandon() noexcept {
  // Moving the pointer out first makes a second call do nothing, and the local copy keeps the bus
  // alive until the call returns.
  if (auto bus = std::move(bus_)) bus->abandon_pending(std::move(id_));
}

// Cannot suspend to wait for the pending lock, so it first queues the id under a plain mutex and
// then only tries that lock. If it is taken, the id waits for the next lock_pending or
// try_lock_pending to clear it.
void Bus::abandon_pending(std::string id) noexcept {
  try {
    {
      std::lock_guard lk(abandoned_mutex_);
      abandoned_.push_back(std::move(id));
      any_abandoned_.store(true);
    }
    // Declared outside the guard's scope, so the senders are destroyed after the pending lock is
    // released.
    std::vector<async::OneshotSender<Envelope>> removed;
    if (auto guard = pending_lock_.try_lock()) removed = drop_abandoned_locked();
  } catch (...) {
    // Out of memory while remembering the id: the entry stays until the
    // shutdown's cancel, as it would have before.
  }
}

// The caller must hold the pending lock. The flag spares the usual case, with nothing abandoned,
// the mutex. An id no longer in the table, because its request was answered meanwhile, is skipped.
std::vector<async::OneshotSender<Envelope>> Bus::drop_abandoned_locked() {
  if (!any_abandoned_.load()) return {};
  std::vector<std::string> ids;
  {
    std::lock_guard lk(abandoned_mutex_);
    ids.swap(abandoned_);
    // Cleared under the same mutex that guards the list, so an id queued right after the swap sets
    // the flag again and is not overlooked.
    any_abandoned_.store(false);
  }
  std::vector<async::OneshotSender<Envelope>> removed;
  for (auto& id : ids) {
    if (auto it = pending_.find(id); it != pending_.end()) {
      removed.push_back(std::move(it->second));
      pending_.erase(it);
    }
  }
  return removed;
}

asio::awaitable<async::AsyncMutex::Guard> Bus::lock_pending() {
  auto guard = co_await pending_lock_.lock();
  // Senders of abandoned requests have no receiver left: dropping them here
  // wakes nobody.
  (void)drop_abandoned_locked();
  co_return guard;
}

// Gives nothing when the lock is taken; the callers then fall back to awaiting lock_pending.
// Trying first saves a coroutine when the lock is free.
std::optional<async::AsyncMutex::Guard> Bus::try_lock_pending() {
  auto guard = pending_lock_.try_lock();
  if (guard) (void)drop_abandoned_locked();
  return guard;
}

// The bus has to be owned by a shared_ptr, because deliver calls shared_from_this.
std::shared_ptr<Bus> Bus::create() { return std::make_shared<Bus>(Token{}); }

// Registering an owner again replaces its sender, so later lookups reach the new inbox. Copies of
// the old sender already taken by deliver or publish still point to the old one.
asio::awaitable<InboxReceiver> Bus::register_inbox(std::string owner) {
  auto [tx, rx] = async::make_inbox<Envelope>(kInboxCapacity);
  InboxSender replaced;  // given up after the lock is released
  {
    auto guard = co_await inboxes_lock_.write();
    auto& slot = inboxes_[owner];
    replaced = std::move(slot);
    slot = std::move(tx);
  }
  co_return std::move(rx);
}

// The two locks are taken one after the other, not nested. A publish in between may still find the
// subscription but no inbox, and skips it. The dependency list stays, so a request for this owner
// ends in target_inactive rather than method_not_found.
asio::awaitable<void> Bus::unregister(std::string owner) {
  InboxSender removed;
  {
    auto guard = co_await inboxes_lock_.write();
    if (auto it = inboxes_.find(owner); it != inboxes_.end()) {
      removed = std::move(it->second);
      inboxes_.erase(it);
    }
  }
  {
    auto guard = co_await subs_lock_.write();
    std::erase_if(subscriptions_, [&](const Subscription& s) { return s.subscriber == owner; });
  }
}

// Being a key here is also what makes a module reachable through route_locked, so a module without
// dependencies still needs an entry, with an empty list.
asio::awaitable<void> Bus::register_dependencies(std::string module_id, std::vector<std::string> deps) {
  auto guard = co_await deps_lock_.write();
  dependency_lists_[std::move(module_id)] = std::move(deps);
}

asio::awaitable<void> Bus::subscribe(std::string subscriber, std::string pattern) {
  auto guard = co_await subs_lock_.write();
  subscriptions_.push_back(Subscription{std::move(subscriber), std::move(pattern)});
}

// The caller holds the dependency lock. The longest matching id wins: with "notes" and
// "notes.export" registered, "notes.export.run" goes to "notes.export". The id is returned as a
// copy because the lock is released before it is used.
std::optional<std::string> Bus::route_locked(std::string_view method) const {
  const std::string* best = nullptr;
  for (const auto& [id, deps] : dependency_lists_) {
    if (method_belongs_to(id, method) && (!best || id.size() > best->size())) best = &id;
  }
  if (!best) return std::nullopt;
  return *best;
}

asio::awaitable<std::optional<std::string>> Bus::route_method(std::string method) {
  auto guard = co_await deps_lock_.read();
  co_return route_locked(method);
}

// The steps of send_request and PendingReply::wait, written out here: each
// coroutine frame less is a good part of what a round trip costs beyond the
// inbox and the one-shot channel themselves.
asio::awaitable<std::expected<Json, RpcError>> Bus::request(std::string method, Json params,
                                                            std::chrono::nanoseconds timeout) {
  std::optional<std::string> target;
  if (auto guard = deps_lock_.try_read()) {
    target = route_locked(method);
  } else {
    target = co_await route_method(method);
  }
  if (!target) co_return std::unexpected(RpcError::method_not_found(std::move(method)));
  auto pending = co_await deliver(std::move(*target), std::move(method), std::move(params), timeout);
  if (!pending) co_return std::unexpected(std::move(pending.error()));
  co_return PendingReply::to_json(co_await pending->wait_answer());
}

// Returns once the request is in the target's inbox; the caller collects the answer later from the
// PendingReply, whose deadline is already running.
asio::awaitable<std::expected<PendingReply, RpcError>> Bus::send_request(std::string method, Json params,
                                                                         std::chrono::nanoseconds timeout) {
  std::optional<std::string> target;
  if (auto guard = deps_lock_.try_read()) {
    target = route_locked(method);
  } else {
    target = co_await route_method(method);
  }
  if (!target) co_return std::unexpected(RpcError::method_not_found(std::move(method)));
  co_return co_await deliver(std::move(*target), std::move(method), std::move(params), timeout);
}

// A caller may reach only modules in its own dependency list; one with no list is refused
// everything. The first match in list order is the target, unlike the longest match in
// route_locked.
asio::awaitable<std::expected<Json, RpcError>> Bus::request_from(std::string caller, std::string method, Json params,
                                                                 std::chrono::nanoseconds timeout) {
  std::vector<std::string> deps;
  {
    auto guard = co_await deps_lock_.read();
    if (auto it = dependency_lists_.find(caller); it != dependency_lists_.end()) deps = it->second;
  }
  auto target =
      std::find_if(deps.begin(), deps.end(), [&](const std::string& d) { return method_belongs_to(d, method); });
  if (target == deps.end())
    co_return std::unexpected(RpcError::permission_denied(std::move(caller), std::move(method)));
  auto pending = co_await deliver(std::move(*target), std::move(method), std::move(params), timeout);
  if (!pending) co_return std::unexpected(std::move(pending.error()));
  co_return co_await pending->wait();
}

asio::awaitable<std::expected<PendingReply, RpcError>> Bus::deliver(std::string target, std::string method, Json params,
                                                                    std::chrono::nanoseconds timeout) {
  // The sender is copied out so the inbox lock is free again before the send, which can wait on a
  // full inbox.
  InboxSender inbox;
  {
    auto guard = inboxes_lock_.try_read();
    if (!guard) {
      auto waited = co_await inboxes_lock_.read();
      guard.emplace(std::move(waited));
    }
    if (auto it = inboxes_.find(target); it != inboxes_.end()) inbox = it->second;
  }
  if (!inbox) co_return std::unexpected(RpcError::target_inactive(std::move(target)));

  auto id = new_request_id();
  auto [reply_tx, reply_rx] = async::make_oneshot<Envelope>();
  {
    auto guard = try_lock_pending();
    if (!guard) {
      auto waited = co_await lock_pending();
      guard.emplace(std::move(waited));
    }
    // Recorded before the request is sent, since the target may answer at once and an answer
    // without an entry is logged as an orphan.
    pending_.insert_or_assign(id, std::move(reply_tx));
  }
  PendingEntry entry(shared_from_this(), id);

  // One deadline for the whole call: a hung module with a full inbox must not
  // hold its caller beyond the limit either.
  auto deadline = async::detail::Clock::now() + timeout;
  // The id's last use here: the entry keeps its own copy.
  Envelope request = Envelope::request(std::move(method), std::move(params), std::move(id));
  auto status = co_await inbox.send_until(std::move(request), deadline);
  if (status != async::SendStatus::Sent) {
    entry.settled();
    co_await forget_pending(entry.id());
    if (status == async::SendStatus::TimedOut) co_return std::unexpected(RpcError::timed_out(timeout));
    co_return std::unexpected(RpcError::transport("inbox send failed: channel closed"));
  }

  PendingReply p;
  p.entry_ = std::move(entry);
  p.reply_ = std::move(reply_rx);
  p.deadline_ = deadline;
  p.timeout_ = timeout;
  co_return std::move(p);
}

asio::awaitable<void> Bus::forget_pending(std::string id) {
  // Declared before the guard, so the sender is destroyed after the lock is released. Finding no
  // entry is normal: a response may have taken it first.
  async::OneshotSender<Envelope> removed;
  auto guard = co_await lock_pending();
  if (auto it = pending_.find(id); it != pending_.end()) {
    removed = std::move(it->second);
    pending_.erase(it);
  }
}

std::expected<Json, RpcError> PendingReply::to_json(std::expected<Answer, RpcError> answer) {
  if (!answer) return std::unexpected(std::move(answer.error()));
  if (auto* value = std::get_if<Json>(&*answer)) return std::move(*value);
  // With exceptions turned off, bad text yields a discarded value, which the next line turns into
  // a transport error.
  Json read = Json::parse(std::get<JsonText>(*answer).text, nullptr, false);
  if (read.is_discarded()) return std::unexpected(RpcError::transport("response text is not JSON"));
  return read;
}

asio::awaitable<std::expected<Json, RpcError>> PendingReply::wait() { co_return to_json(co_await wait_answer()); }

asio::awaitable<std::expected<PendingReply::Answer, RpcError>> PendingReply::wait_answer() {
  auto got = co_await reply_.recv_until(deadline_);
  // An empty outer value means the deadline passed; an empty inner one means the sender was
  // dropped without an answer.
  if (!got) {
    // Responses are sent while the pending lock is held, so once this returns nobody can still be
    // answering and the try_recv below gives the final word.
    co_await entry_.bus()->forget_pending(entry_.id());
    entry_.settled();
    // A response handed over while the entry was being removed still counts.
    got = reply_.try_recv();
    if (!got || !*got) co_return std::unexpected(RpcError::timed_out(timeout_));
  }
  entry_.settled();  // whoever answered or closed the channel removed it
  if (!*got) co_return std::unexpected(RpcError::transport("response channel closed"));
  auto* resp = (*got)->as_response();
  if (!resp) co_return std::unexpected(RpcError::transport("response was not a Response"));
  // Exactly one of the three must be set. A response with both a result and an error counts 2, and
  // an empty one 0; both fall through to the malformed error.
  const int given = int{resp->result.has_value()} + int{resp->error.has_value()} + int{resp->result_text.has_value()};
  if (given == 1 && resp->result) co_return Answer(std::in_place_type<Json>, std::move(*resp->result));
  if (given == 1 && resp->result_text)
    co_return Answer(std::in_place_type<JsonText>, JsonText{std::move(*resp->result_text)});
  if (given == 1 && resp->error) co_return std::unexpected(RpcError::remote(resp->error->code, resp->error->message));
  co_return std::unexpected(RpcError::transport("malformed response id=" + resp->id + " (neither result nor error)"));
}

// The caller holds the pending lock and has checked that the envelope is a response. Erasing the
// entry before sending lets an id be answered once; a second response with it is logged as an
// orphan.
void Bus::hand_over_locked(Envelope& envelope, asio::any_io_executor* woken) {
  auto& id = envelope.as_response()->id;
  if (auto it = pending_.find(id); it != pending_.end()) {
    auto waiter = std::move(it->second);
    pending_.erase(it);
    waiter.send(std::move(envelope), woken);  // never waits; dropped if nobody listens
    return;
  }
  log_target(kBusLogTarget)->warn("[bus] orphan response id={}", id);
}

asio::awaitable<std::expected<void, BusError>> Bus::deliver_response(Envelope envelope, asio::any_io_executor* woken) {
  if (!envelope.as_response()) co_return std::unexpected(BusError::invalid_envelope());
  auto guard = try_lock_pending();
  if (!guard) {
    auto waited = co_await lock_pending();
    guard.emplace(std::move(waited));
  }
  hand_over_locked(envelope, woken);
  co_return std::expected<void, BusError>{};
}

// An empty return means the lock was taken and the envelope is untouched, so the caller can still
// pass it to deliver_response. That is why it is taken by reference.
std::optional<std::expected<void, BusError>> Bus::try_deliver_response(Envelope& envelope,
                                                                       asio::any_io_executor* woken) {
  if (!envelope.as_response()) return std::unexpected(BusError::invalid_envelope());
  auto guard = try_lock_pending();
  if (!guard) return std::nullopt;
  hand_over_locked(envelope, woken);
  return std::expected<void, BusError>{};
}

// Waiting callers receive the cancellation as a remote error. The table is left empty but open:
// requests made afterwards are recorded as usual.
asio::awaitable<void> Bus::cancel_pending(std::string reason) {
  std::unordered_map<std::string, async::OneshotSender<Envelope>> taken;
  auto guard = co_await lock_pending();
  taken.swap(pending_);
  for (auto& [id, tx] : taken) tx.send(Envelope::response_err(id, rpc_code::kCancelled, "cancelled: " + reason));
}

asio::awaitable<std::expected<void, BusError>> Bus::publish(std::string topic, Json payload) {
  auto event = Envelope::event(std::move(topic), std::move(payload));
  // Refers into the event, which therefore has to stay unmoved; each send below is given the event
  // itself, not a moved one.
  const std::string& topic_ref = event.as_event()->topic;
  std::set<std::string> ids;
  {
    auto guard = co_await subs_lock_.read();
    ids = subscription_matches(subscriptions_, topic_ref);
  }
  if (ids.empty()) co_return std::expected<void, BusError>{};
  // Senders are copied so no lock is held during the sends. Subscribers without an inbox are left
  // out silently.
  std::vector<std::pair<std::string, InboxSender>> targets;
  {
    auto guard = co_await inboxes_lock_.read();
    for (const auto& id : ids)
      if (auto it = inboxes_.find(id); it != inboxes_.end()) targets.emplace_back(id, it->second);
  }
  // Sends run one after another in subscriber order and have no deadline. A closed channel is only
  // logged, so the others still get the event and publish reports success.
  for (auto& [id, inbox] : targets) {
    if (!co_await inbox.send(event)) {
      log_target(kBusLogTarget)->warn("[bus] dropped event {} -> {}: channel closed", topic_ref, id);
    }
  }
  co_return std::expected<void, BusError>{};
}

asio::awaitable<bool> Bus::has_inbox(std::string owner) {
  auto guard = co_await inboxes_lock_.read();
  co_return inboxes_.contains(owner);
}

asio::awaitable<std::vector<Subscription>> Bus::subscriptions() {
  auto guard = co_await subs_lock_.read();
  co_return subscriptions_;
}

asio::awaitable<std::size_t> Bus::pending_count() {
  // Taking the lock this way drops abandoned requests first, so they are not counted.
  auto guard = co_await lock_pending();
  co_return pending_.size();
}

}  // namespace corvane::core
