// The bus: routing, matching, requests and responses, events, cancellation.
#include <gtest/gtest.h>

#include "core/async/deadline.h"
#include "core/bus/bus.h"
#include "core_support.h"

namespace corvane::core {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;
using testing::run_on;

TEST(BusMatching, PatternTable) {
  struct Case {
    const char* pattern;
    const char* topic;
    bool matches;
  };
  // The rows fix these rules: a lone star takes even the empty topic; a final ".*" takes topics
  // that start with the text before the star, dot included, at any depth; a star elsewhere is no
  // wildcard; case counts. So "corvane.pomodoro.*" rejects "corvane.pomodoro", which lacks the
  // dot, and "corvane.pomodorox.a".
  const Case cases[] = {
      {"*", "corvane.core.module_crashed", true},
      {"*", "", true},
      {"corvane.pomodoro.*", "corvane.pomodoro.session_completed", true},
      {"corvane.todo.*", "corvane.todo.a.b", true},
      {"corvane.pomodoro.*", "corvane.pomodoro", false},
      {"corvane.pomodoro.*", "corvane.pomodorox.a", false},
      {".*", ".x", true},
      {".*", "x", false},
      {"corvane.pomodoro.session_completed", "corvane.pomodoro.session_completed", true},
      {"corvane.pomodoro.session_completed", "corvane.pomodoro.session_completed.x", false},
      {"corvane.*.x", "corvane.a.x", false},
      {"corvane*", "corvanex", false},
      {"Corvane.todo.*", "corvane.todo.created", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(pattern_matches(c.pattern, c.topic), c.matches) << c.pattern << " ~ " << c.topic;
}

TEST(BusMatching, MethodOwnershipTable) {
  struct Case {
    const char* id;
    const char* method;
    bool belongs;
  };
  const Case cases[] = {
      {"corvane.todo", "corvane.todo.list", true},  {"corvane.todo", "corvane.todo", true},
      {"corvane.todo", "corvane.todolist", false},  {"corvane.todo", "corvane.tod", false},
      {"corvane.todo", "Corvane.todo.list", false},
  };
  for (const auto& c : cases) EXPECT_EQ(method_belongs_to(c.id, c.method), c.belongs) << c.method;
}

TEST(BusMatching, SubscriberSetHasEachIdOnce) {
  // "a" matches "t.x" twice, through the star and through the exact topic, but must appear once;
  // "c" listens to another topic and must be missing.
  std::vector<Subscription> subs{{"a", "*"}, {"a", "t.x"}, {"b", "t.*"}, {"c", "u"}};
  EXPECT_EQ(subscription_matches(subs, "t.x"), (std::set<std::string>{"a", "b"}));
}

TEST(BusIds, RequestIdsAreUuidV4Texts) {
  auto id = new_request_id();
  ASSERT_EQ(id.size(), 36u);
  // In the text form of a UUID, position 14 holds the version and position 19 the variant, whose
  // two top bits are 10. That leaves 8, 9, a or b for the latter.
  EXPECT_EQ(id[14], '4');
  EXPECT_TRUE(id[19] == '8' || id[19] == '9' || id[19] == 'a' || id[19] == 'b');
  for (std::size_t i = 0; i < id.size(); ++i) {
    // The layout is 8-4-4-4-12: 32 digits and 4 dashes make the 36 characters checked above. The
    // digits have to be lower case, as the set searched below has no capitals.
    if (i == 8 || i == 13 || i == 18 || i == 23)
      EXPECT_EQ(id[i], '-') << id;
    else
      EXPECT_NE(std::string_view("0123456789abcdef").find(id[i]), std::string_view::npos) << id;
  }
  EXPECT_NE(id, new_request_id());
}

TEST(Envelopes, ConstructorsWriteProtocolAndShape) {
  auto req = Envelope::request("m.x", Json{{"a", 1}}, "id-1");
  EXPECT_EQ(req.protocol(), "2.0");
  EXPECT_EQ(req.as_request()->id, "id-1");
  auto err = Envelope::response_err("id-1", -32000, "no");
  // An error response leaves the result unset rather than null, and a success leaves the error
  // unset, so a reader can tell the two apart by which optional is filled.
  EXPECT_FALSE(err.as_response()->result.has_value());
  ASSERT_TRUE(err.as_response()->error.has_value());
  EXPECT_FALSE(err.as_response()->error->data.has_value());
  auto ok = Envelope::response_ok("id-1", Json(3));
  EXPECT_TRUE(ok.as_response()->result.has_value());
  EXPECT_FALSE(ok.as_response()->error.has_value());
}

// How a raw inbox owner answers the requests it receives.
enum class Answer { Echo, Error, Malformed, Late, Never };

// Runs as a task of its own until the inbox ends. The bus pointer and the inbox are taken by
// value, so the coroutine frame keeps both alive for that long.
asio::awaitable<void> serve(std::shared_ptr<Bus> bus, InboxReceiver inbox, Answer answer) {
  while (auto env = co_await inbox.recv()) {
    auto* req = env->as_request();
    // An inbox carries events as well as requests; anything that asks for no answer is passed
    // over.
    if (!req) continue;
    Envelope reply;
    switch (answer) {
      case Answer::Echo:
        reply = Envelope::response_ok(req->id, req->params);
        break;
      case Answer::Error:
        reply = Envelope::response_err(req->id, -32001, "nope");
        break;
      case Answer::Malformed:
        // Built by hand because neither response constructor gives this shape: the id is right,
        // but both result and error are missing.
        reply = Envelope{ResponseEnvelope{"2.0", req->id, std::nullopt, std::nullopt, std::nullopt}};
        break;
      case Answer::Late:
        // Longer than the 50 ms timeout of the test that uses it, so the reply comes after the
        // requester has given up. env lives on across the suspension, which keeps req valid.
        co_await async::sleep_for(150ms);
        reply = Envelope::response_ok(req->id, Json(1));
        break;
      case Answer::Never:
        // Inside the switch, continue still applies to the while loop: it skips the delivery below
        // and leaves the request unanswered.
        continue;
    }
    co_await bus->deliver_response(std::move(reply));
  }
}

class BusTest : public ::testing::Test {
 protected:
  // Declared first and therefore destroyed last. Tasks started by serve_as own a share of the bus,
  // so it can outlive the fixture's pointer until the runtime ends them.
  async::Runtime rt{3};
  std::shared_ptr<Bus> bus = Bus::create();
  LogCapture logs;

  // Makes the id known to the routing without giving it an inbox. Tests that need a reachable
  // module register the inbox separately.
  void add_module(const std::string& id, std::vector<std::string> deps = {}) {
    run_on(rt, bus->register_dependencies(id, std::move(deps)));
  }
  // run_on returns after the inbox is registered, so a call made right after serve_as finds it
  // even if the serving task has not started yet; the request waits in the queue.
  void serve_as(const std::string& id, Answer answer) {
    auto inbox = run_on(rt, bus->register_inbox(id));
    rt.spawn(serve(bus, std::move(inbox), answer));
  }
  // The two-second default is a limit for requests that are expected to be answered; tests of
  // timeouts pass a shorter one.
  std::expected<Json, RpcError> call(std::string method, std::chrono::nanoseconds timeout = 2s) {
    return run_on(rt, bus->request(std::move(method), Json{{"v", 1}}, timeout));
  }
  // Ends requests that still wait while runtime and bus both exist, instead of leaving them to
  // their own timeouts.
  void TearDown() override { run_on(rt, bus->cancel_pending("test end")); }
};

TEST_F(BusTest, FreshBusRoutesNothing) {
  auto r = call("corvane.notes.list");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "method not found: corvane.notes.list");
  // An event without subscribers is a success, unlike a request without an owner.
  EXPECT_TRUE(run_on(rt, bus->publish("corvane.todo.created", Json::object())).has_value());
  EXPECT_EQ(run_on(rt, bus->pending_count()), 0u);
}

TEST_F(BusTest, LongestRegisteredPrefixOwnsTheMethod) {
  add_module("corvane.core");
  add_module("corvane.core.audio");
  add_module("corvane.notes");
  // Both "corvane.core" and "corvane.core.audio" own this method by the prefix rule; the longer id
  // wins. The scheduler method below falls back to "corvane.core", as no longer id fits it.
  EXPECT_EQ(run_on(rt, bus->route_method("corvane.core.audio.play")), "corvane.core.audio");
  EXPECT_EQ(run_on(rt, bus->route_method("corvane.core.scheduler.register")), "corvane.core");
  EXPECT_EQ(run_on(rt, bus->route_method("corvane.notes")), "corvane.notes");
  EXPECT_EQ(run_on(rt, bus->route_method("corvane.weather.list")), std::nullopt);
}

TEST_F(BusTest, ResponsesBecomeResultsOrErrors) {
  struct Case {
    const char* id;
    Answer answer;
    std::optional<std::string> error;  // nullopt: the echo comes back
  };
  const Case cases[] = {
      {"m.echo", Answer::Echo, std::nullopt},
      {"m.error", Answer::Error, "remote error code -32001: nope"},
      {"m.malformed", Answer::Malformed, "transport: malformed response id="},
  };
  // Each case gets its own module, so that a reply can come only from the server with the
  // behaviour under test.
  for (const auto& c : cases) {
    add_module(c.id);
    serve_as(c.id, c.answer);
    auto r = call(std::string(c.id) + ".x");
    if (!c.error) {
      ASSERT_TRUE(r) << r.error().to_string();
      EXPECT_EQ(*r, (Json{{"v", 1}}));
    } else {
      ASSERT_FALSE(r) << c.id;
      // rfind with start 0 can match only at the very beginning, so this is a "starts with" check.
      // It is needed because the malformed text goes on with the random request id.
      EXPECT_EQ(r.error().to_string().rfind(*c.error, 0), 0u) << r.error().to_string();
    }
  }
  EXPECT_EQ(run_on(rt, bus->pending_count()), 0u);
  EXPECT_FALSE(logs.contains("orphan")) << "answered requests are not orphans";
}

TEST_F(BusTest, DeliveringAnythingButAResponseIsRefused) {
  for (auto env : {Envelope::request("m.x", Json(1), "id"), Envelope::event("t", Json(1))}) {
    auto r = run_on(rt, bus->deliver_response(std::move(env)));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().to_string(), "invalid envelope for this operation");
  }
}

TEST_F(BusTest, RegisteredModuleWithoutInboxIsInactive) {
  add_module("corvane.notes");
  auto r = call("corvane.notes.list");
  ASSERT_FALSE(r);
  // A known module without an inbox gets an error of its own, distinct from the "method not found"
  // for a method that nobody owns.
  EXPECT_EQ(r.error().code(), -32094);
  EXPECT_EQ(r.error().to_string(), "target module corvane.notes not active");
}

TEST_F(BusTest, TimedOutRequestLeavesThePendingTableAndItsLateReplyIsAnOrphan) {
  add_module("m");
  serve_as("m", Answer::Late);
  auto r = call("m.slow", 50ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "timeout after 50ms");
  // The entry must be gone as soon as the request returns, well before the late reply arrives.
  EXPECT_EQ(run_on(rt, bus->pending_count()), 0u);
  // The reply comes about 100 ms after the timeout, so the log has to be polled rather than
  // checked once.
  EXPECT_TRUE(logs.eventually_contains("[bus] orphan response id="));
}

TEST_F(BusTest, TimeoutCoversTheWaitForInboxRoom) {
  add_module("m");
  auto inbox = run_on(rt, bus->register_inbox("m"));  // nobody reads it
  // The star subscription lets the publishes below fill the inbox. Exactly kInboxCapacity of them
  // fit; one more would wait, because nobody reads.
  run_on(rt, bus->subscribe("m", "*"));
  for (std::size_t i = 0; i < kInboxCapacity; ++i) run_on(rt, bus->publish("fill", Json(i)));
  EXPECT_EQ(inbox.size(), kInboxCapacity);
  auto start = std::chrono::steady_clock::now();
  auto r = call("m.x", 100ms);
  ASSERT_FALSE(r);
  // The timeout has to start with the wait for a free slot. If it covered only the wait for the
  // reply, this request would hang before it was ever queued.
  EXPECT_EQ(r.error().kind, RpcError::Kind::Timeout);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2s);
  EXPECT_EQ(run_on(rt, bus->pending_count()), 0u);
  EXPECT_EQ(inbox.size(), kInboxCapacity) << "the abandoned request must not be queued later";
}

TEST_F(BusTest, ClosedInboxFailsTheSend) {
  add_module("m");
  { auto dropped = run_on(rt, bus->register_inbox("m")); }
  auto r = call("m.x");
  ASSERT_FALSE(r);
  // The bus still has this inbox registered, but its receiver is gone, so the failure shows up at
  // the send and differs from the "not active" of a module without an inbox.
  EXPECT_EQ(r.error().to_string(), "transport: inbox send failed: channel closed");
  EXPECT_EQ(run_on(rt, bus->pending_count()), 0u);
}

TEST_F(BusTest, CancelPendingAnswersEveryWaitingRequest) {
  add_module("m");
  serve_as("m", Answer::Never);
  auto waiting = rt.spawn([](std::shared_ptr<Bus> bus) -> asio::awaitable<void> {
    // The request's own timeout is far away, so a quick end with the remote error checked below
    // must come from cancel_pending.
    auto r = co_await bus->request("m.x", Json(nullptr), std::chrono::seconds(30));
    EXPECT_FALSE(r);
    if (r) co_return;
    EXPECT_EQ(r.error().kind, RpcError::Kind::Remote);
    EXPECT_EQ(r.error().code(), -32093);
    // The reason given to cancel_pending appears after "cancelled: " in the message.
    EXPECT_EQ(r.error().message, "cancelled: manager shutdown");
  }(bus));
  while (run_on(rt, bus->pending_count()) == 0) std::this_thread::sleep_for(1ms);
  // Called after the loop above has seen the request in the pending table; an earlier call could
  // find nothing to cancel.
  run_on(rt, bus->cancel_pending("manager shutdown"));
  EXPECT_TRUE(run_on(rt, waiting.join()).finished());
  EXPECT_EQ(run_on(rt, bus->pending_count()), 0u);
}

TEST_F(BusTest, AbortedRequestersLeaveNoWaitingEntry) {
  add_module("m");
  // Kept alive to the end of the test: with the receiver gone, the requests would fail at the send
  // instead of waiting for a reply.
  auto inbox = run_on(rt, bus->register_inbox("m"));  // never answers
  std::vector<async::TaskHandle> requesters;
  for (int i = 0; i < 20; ++i)
    requesters.push_back(rt.spawn([](std::shared_ptr<Bus> bus) -> asio::awaitable<void> {
      (void)co_await bus->request("m.x", Json(nullptr), std::chrono::seconds(30));
    }(bus)));
  while (run_on(rt, bus->pending_count()) < 20) std::this_thread::sleep_for(1ms);
  for (auto& r : requesters) r.abort();
  // Joining first makes sure that each aborted coroutine has ended before the pending table is
  // counted.
  for (auto& r : requesters) EXPECT_TRUE(run_on(rt, r.join()).aborted());
  EXPECT_EQ(run_on(rt, bus->pending_count()), 0u);
  // A reply-less two-phase request given up before its wait, too.
  { auto dropped = run_on(rt, bus->send_request("m.y", Json(nullptr), 30s)); }
  EXPECT_EQ(run_on(rt, bus->pending_count()), 0u);
}

TEST_F(BusTest, TwoPhaseRequestsKeepTheirEnqueueOrder) {
  add_module("m");
  auto inbox = run_on(rt, bus->register_inbox("m"));
  // send_request returns once the request is in the inbox and leaves the reply to a later wait().
  // Finishing the first before starting the second fixes their order in the queue.
  auto first = run_on(rt, bus->send_request("m.a", Json(1), 2s));
  auto second = run_on(rt, bus->send_request("m.b", Json(2), 2s));
  ASSERT_TRUE(first && second);
  auto a = run_on(rt, inbox.recv());
  auto b = run_on(rt, inbox.recv());
  EXPECT_EQ(a->as_request()->method, "m.a");
  EXPECT_EQ(b->as_request()->method, "m.b");
  // Answered in reverse, b before a, so each reply has to find its waiter by id and not by order.
  // The early reply to b must also be kept until second->wait() asks for it.
  run_on(rt, bus->deliver_response(Envelope::response_ok(b->as_request()->id, Json("B"))));
  run_on(rt, bus->deliver_response(Envelope::response_ok(a->as_request()->id, Json("A"))));
  EXPECT_EQ(*run_on(rt, first->wait()), Json("A"));
  EXPECT_EQ(*run_on(rt, second->wait()), Json("B"));
}

// A result a module wrote as text reaches the shell's two-phase wait as
// written (its members in the order written, which a value would sort) and
// every other requester as the value it reads into.
TEST_F(BusTest, ATextResultReachesTheShellAsWrittenAndOthersAsItsValue) {
  add_module("m");
  auto inbox = run_on(rt, bus->register_inbox("m"));
  // "b" stands before "a", and the string holds U+2028 itself rather than an escape. Parsing and
  // writing the text again could change such details, so an exact comparison shows it was passed
  // on untouched.
  const std::string text = "{\"b\":[1,null],\"a\":\"\u2028\"}";
  // Takes the next request from the inbox and answers it, with the given text or, for nullopt,
  // with the plain value 7. The request must already be queued, or the receive would wait.
  const auto answer_next = [&](std::optional<std::string> with) {
    auto req = run_on(rt, inbox.recv());
    run_on(rt, bus->deliver_response(with ? Envelope::response_text(req->as_request()->id, *with)
                                          : Envelope::response_ok(req->as_request()->id, Json(7))));
  };

  auto shell = run_on(rt, bus->send_request("m.list", Json(nullptr), 2s));
  ASSERT_TRUE(shell);
  answer_next(text);
  auto as_written = run_on(rt, shell->wait_answer());
  ASSERT_TRUE(as_written) << as_written.error().to_string();
  // wait_answer() gives either the text or a value, depending on how the module answered; wait()
  // below turns both kinds into a value.
  ASSERT_TRUE(std::holds_alternative<JsonText>(*as_written));
  EXPECT_EQ(std::get<JsonText>(*as_written).text, text);

  auto value = run_on(rt, bus->send_request("m.list", Json(nullptr), 2s));
  ASSERT_TRUE(value);
  answer_next(text);
  // The same text read through wait() arrives as the parsed value, so the order of members no
  // longer matters here.
  EXPECT_EQ(run_on(rt, value->wait()), Json::parse(text));

  auto plain = run_on(rt, bus->send_request("m.get", Json(nullptr), 2s));
  ASSERT_TRUE(plain);
  answer_next(std::nullopt);
  auto plain_answer = run_on(rt, plain->wait_answer());
  ASSERT_TRUE(plain_answer);
  EXPECT_EQ(std::get<Json>(*plain_answer), Json(7));

  auto broken = run_on(rt, bus->send_request("m.list", Json(nullptr), 2s));
  ASSERT_TRUE(broken);
  // Cut-off JSON. The fault comes out as a transport error at the requester that reads the text as
  // a value.
  answer_next("[1,");
  auto unreadable = run_on(rt, broken->wait());
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().to_string(), "transport: response text is not JSON");
  EXPECT_EQ(run_on(rt, bus->pending_count()), 0u);
}

TEST_F(BusTest, ModuleRequestsReachOnlyDependencies) {
  add_module("corvane.todo");
  add_module("corvane.notes");
  add_module("corvane.calendar", {"corvane.todo"});
  serve_as("corvane.todo", Answer::Echo);
  serve_as("corvane.notes", Answer::Echo);
  auto from = [&](std::string caller, std::string method) {
    return run_on(rt, bus->request_from(std::move(caller), std::move(method), Json(1), 2s));
  };
  EXPECT_TRUE(from("corvane.calendar", "corvane.todo.list_for_date"));
  // A dependency also covers the method that is just the module's id, as in the ownership table.
  EXPECT_TRUE(from("corvane.calendar", "corvane.todo"));
  auto denied = from("corvane.calendar", "corvane.notes.list");
  ASSERT_FALSE(denied);
  EXPECT_EQ(denied.error().to_string(), "permission denied: corvane.calendar -> corvane.notes.list");
  EXPECT_FALSE(from("corvane.calendar", "corvane.todolist"));
  auto none = from("corvane.notes", "corvane.todo.list");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().kind, RpcError::Kind::PermissionDenied);
  // A caller that was never registered is refused in the same way as one without the dependency.
  auto stranger = from("corvane.unknown", "corvane.todo.list");
  EXPECT_EQ(stranger.error().kind, RpcError::Kind::PermissionDenied);
}

TEST_F(BusTest, PublishReachesEachMatchingSubscriberOnce) {
  auto a = run_on(rt, bus->register_inbox("a"));
  auto b = run_on(rt, bus->register_inbox("b"));
  run_on(rt, bus->subscribe("a", "*"));
  run_on(rt, bus->subscribe("a", "corvane.pomodoro.session_completed"));
  run_on(rt, bus->subscribe("b", "corvane.todo.*"));
  run_on(rt, bus->subscribe("ghost", "*"));  // no inbox: skipped silently
  run_on(rt, bus->publish("corvane.pomodoro.session_completed", Json{{"mode", "work"}}));
  // Both patterns of "a" match this topic, yet one copy is queued. That copy is read below to
  // check the topic and payload.
  EXPECT_EQ(a.size(), 1u);
  EXPECT_EQ(b.size(), 0u);
  auto got = run_on(rt, a.recv());
  EXPECT_EQ(got->as_event()->topic, "corvane.pomodoro.session_completed");
  EXPECT_EQ(got->as_event()->payload, (Json{{"mode", "work"}}));
  EXPECT_FALSE(logs.contains("dropped event"));
}

TEST_F(BusTest, ClosedSubscriberCostsOnlyItsOwnCopy) {
  auto keep = run_on(rt, bus->register_inbox("keep"));
  { auto gone = run_on(rt, bus->register_inbox("gone")); }
  run_on(rt, bus->subscribe("gone", "*"));
  run_on(rt, bus->subscribe("keep", "*"));
  // The lost copy for "gone" does not turn into an error for the publisher; it is reported in the
  // log alone.
  EXPECT_TRUE(run_on(rt, bus->publish("t.x", Json(1))).has_value());
  EXPECT_EQ(keep.size(), 1u);
  EXPECT_TRUE(logs.contains("[bus] dropped event t.x -> gone: channel closed"));
}

TEST_F(BusTest, FullSubscriberDelaysThePublisherUntilThereIsRoom) {
  auto inbox = run_on(rt, bus->register_inbox("s"));
  run_on(rt, bus->subscribe("s", "*"));
  // Fills the inbox to its last slot, so the publish started below is the first that has to wait.
  for (std::size_t i = 0; i < kInboxCapacity; ++i) run_on(rt, bus->publish("t", Json(i)));
  auto publisher = rt.spawn(
      [](std::shared_ptr<Bus> bus) -> asio::awaitable<void> { co_await bus->publish("t", Json("last")); }(bus));
  std::this_thread::sleep_for(30ms);
  EXPECT_FALSE(publisher.is_finished());
  // Frees one slot, which lets the publisher finish. The size checked below is back at the
  // capacity because the delayed event took that slot.
  run_on(rt, inbox.recv());
  EXPECT_TRUE(run_on(rt, publisher.join()).finished());
  EXPECT_EQ(inbox.size(), kInboxCapacity);
}

TEST_F(BusTest, UnregisterRemovesTheInboxAndAllItsSubscriptionsOnly) {
  auto x = run_on(rt, bus->register_inbox("x"));
  // The subscriptions of x and y are interleaved and x holds the same one twice, so the result
  // shows that removal goes by id, takes duplicates too and keeps the order of the rest.
  run_on(rt, bus->subscribe("x", "a"));
  run_on(rt, bus->subscribe("y", "b"));
  run_on(rt, bus->subscribe("x", "a"));
  run_on(rt, bus->subscribe("y", "c"));
  run_on(rt, bus->unregister("x"));
  // An unknown id must be harmless: the list checked below still has both entries of y.
  run_on(rt, bus->unregister("never-registered"));
  EXPECT_FALSE(run_on(rt, bus->has_inbox("x")));
  EXPECT_EQ(run_on(rt, bus->subscriptions()), (std::vector<Subscription>{{"y", "b"}, {"y", "c"}}));
  EXPECT_EQ(run_on(rt, x.recv()), std::nullopt) << "the receiver sees the end of its inbox";
}

TEST_F(BusTest, RegisteringTwiceLetsTheFirstReceiverDrainThenEnd) {
  auto first = run_on(rt, bus->register_inbox("m"));
  run_on(rt, bus->subscribe("m", "*"));
  run_on(rt, bus->publish("t", Json(1)));
  // The new inbox takes the place of the old one on the sending side. The first receiver keeps
  // what was already queued and then sees the end.
  auto second = run_on(rt, bus->register_inbox("m"));
  // There is no second subscribe: the subscription belongs to the id, so it now leads to the new
  // inbox.
  run_on(rt, bus->publish("t", Json(2)));
  EXPECT_EQ(run_on(rt, first.recv())->as_event()->payload, Json(1));
  EXPECT_EQ(run_on(rt, first.recv()), std::nullopt);
  EXPECT_EQ(run_on(rt, second.recv())->as_event()->payload, Json(2));
}

}  // namespace
}  // namespace corvane::core
