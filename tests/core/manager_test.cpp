// The module manager with the real bus and database handle and small test
// modules: dependency order, lifecycle, races, supervision and shutdown.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <thread>

#include "core/manager/module_manager.h"
#include "core/qiv/qiv.h"
#include "core_support.h"

namespace corvane::core {
namespace {

using namespace std::chrono_literals;
using testing::LogCapture;
using testing::run_on;

// What the test modules did, in order.
struct Probe {
  // Guards the entries, which modules add on the runtime's threads while the test thread reads
  // them, and the factory counts.
  std::mutex mutex;
  // Each entry is a kind, a colon and the module id, such as "load:m"; events add the topic behind
  // a further colon.
  std::vector<std::string> entries;
  // How often the factory ran for each id, which shows whether a load built a new object or used
  // the one at hand.
  std::map<std::string, int> factory_calls;
  // Set by a caller once it has its answer (see the "hold" method).
  std::atomic<bool> answered{false};
  // Set by a caller about to wait for its answer (see the "gate" method).
  std::atomic<bool> awaiting{false};

  void add(std::string e) {
    std::lock_guard lk(mutex);
    entries.push_back(std::move(e));
  }
  // Gives the rest of each entry that starts with the prefix, in order. The search is tied to
  // position 0, so "load:" finds "load:m" but not "unload:m". The result is a copy, which the
  // caller may compare without the lock.
  std::vector<std::string> with_prefix(const std::string& prefix) {
    std::lock_guard lk(mutex);
    std::vector<std::string> out;
    for (const auto& e : entries)
      if (e.rfind(prefix, 0) == 0) out.push_back(e.substr(prefix.size()));
    return out;
  }
};

// The constructor is not explicit, so tests can write {"m"} or {"b", {"a"}} where a Spec is
// wanted. The three flags are told apart by position alone.
struct Spec {
  Spec(std::string i, std::vector<std::string> d = {}, std::vector<std::string> s = {}, bool fl = false,
       bool fu = false, bool pu = false)
      : id(std::move(i)), deps(std::move(d)), subs(std::move(s)), fail_load(fl), fail_unload(fu), panic_unload(pu) {}
  std::string id;
  std::vector<std::string> deps;
  std::vector<std::string> subs;
  bool fail_load = false;
  bool fail_unload = false;
  // Tested before fail_unload, so it wins if both are set.
  bool panic_unload = false;
};

// Methods (after the id): echo, slow (params = milliseconds), panic, fail,
// call (params = {"method", "params"}), publish (params = topic) and hold,
// which keeps its thread, as a long read in place does, until the probe is
// told a caller was answered (at most 2 s) and gives whether it was, and
// gate, which answers its params once the probe is told its caller waits
// (at most 2 s), and a moment later, so the caller is indeed waiting.
class TestModule : public Module {
 public:
  // The probe is shared with the test, so what a module noted can still be read after the manager
  // has destroyed it.
  TestModule(Spec spec, std::shared_ptr<Probe> probe) : spec_(std::move(spec)), probe_(std::move(probe)) {}

  std::string id() const override { return spec_.id; }
  std::string name() const override { return "Test"; }
  std::vector<std::string> dependencies() const override { return spec_.deps; }
  std::vector<std::string> subscriptions() const override { return spec_.subs; }
  // Names without the module id; requests carry it in front, as in "m.echo".
  std::vector<std::string> methods() const override {
    return {"echo", "slow", "panic", "fail", "call", "publish", "hold", "gate"};
  }
  const std::vector<TableSchema>& table_schemas() const override { return tables_; }

  // The entry is written before the failure is decided, so "load:" counts attempts, not successes.
  // The context is kept only on success; without it handle_request answers with an error.
  asio::awaitable<std::expected<void, ModuleError>> on_load(ModuleContext ctx) override {
    probe_->add("load:" + spec_.id);
    if (spec_.fail_load) co_return std::unexpected(ModuleError::internal("cannot load"));
    ctx_ = std::move(ctx);
    co_return std::expected<void, ModuleError>{};
  }
  // Here too the entry comes first, so a hook that throws or fails is still seen to have run.
  asio::awaitable<std::expected<void, ModuleError>> on_unload() override {
    probe_->add("unload:" + spec_.id);
    // An exception, unlike the returned error below, escapes the coroutine and counts as a crash
    // of the module's task.
    if (spec_.panic_unload) throw std::runtime_error("unload blew up");
    if (spec_.fail_unload) co_return std::unexpected(ModuleError::internal("cannot unload"));
    co_return std::expected<void, ModuleError>{};
  }
  asio::awaitable<std::expected<void, ModuleError>> handle_event(ModuleEvent ev) override {
    probe_->add("event:" + spec_.id + ":" + ev.topic);
    co_return std::expected<void, ModuleError>{};
  }
  asio::awaitable<std::expected<ModuleReply, ModuleError>> handle_request(ModuleRequest req) override {
    if (!ctx_) co_return std::unexpected(ModuleError::internal("test ctx not initialized"));
    // Cuts off the id and the dot: with id "m", "m.echo" is cut at 2 and leaves "echo". The method
    // must start with this module's id, or the wrong part is cut away.
    std::string name = req.method.substr(spec_.id.size() + 1);
    if (name == "echo") co_return ModuleReply::ok(req.id, req.params);
    if (name == "slow") {
      probe_->add("slow-start:" + spec_.id);
      // Suspends instead of blocking, so the worker thread is free meanwhile. The gate and hold
      // methods block their thread on purpose.
      co_await async::sleep_for(std::chrono::milliseconds(req.params.get<int>()));
      probe_->add("slow-done:" + spec_.id);
      co_return ModuleReply::ok(req.id, Json("slow"));
    }
    if (name == "gate") {
      const auto until = std::chrono::steady_clock::now() + 2s;
      while (!probe_->awaiting.load() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
      // The caller sets its flag just before it starts to wait, so the flag alone does not prove
      // that it is waiting yet.
      std::this_thread::sleep_for(50ms);
      co_return ModuleReply::ok(req.id, req.params);
    }
    if (name == "hold") {
      // The deadline turns a caller that is held back into the answer false instead of a hang.
      const auto until = std::chrono::steady_clock::now() + 2s;
      while (!probe_->answered.load() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(1ms);
      co_return ModuleReply::ok(req.id, Json(probe_->answered.load()));
    }
    // Leaves the handler as an exception, so no reply is made and the task crashes; "fail" below
    // returns an error and the module goes on.
    if (name == "panic") throw std::runtime_error("handler blew up");
    if (name == "fail") co_return std::unexpected(ModuleError::internal("broken"));
    if (name == "call") {
      // The clone lives in this coroutine's frame and so lasts across the suspension, independent
      // of the member.
      auto ctx = ctx_->clone();
      auto r = co_await ctx.request(req.params["method"].get<std::string>(), req.params["params"]);
      // Wrapping the RpcError makes the outer caller see code -32603 with the inner text, whatever
      // the inner code was.
      if (!r) co_return std::unexpected(ModuleError(r.error()));
      co_return ModuleReply::ok(req.id, *r);
    }
    if (name == "publish") {
      auto ctx = ctx_->clone();
      // Awaited before the reply, so a caller that has its answer knows the publish is over. The
      // event test builds on this order.
      co_await ctx.publish(req.params.get<std::string>(), Json(nullptr));
      co_return ModuleReply::ok(req.id, Json(nullptr));
    }
    co_return std::unexpected(ModuleError::method_not_found(req.method));
  }

 private:
  Spec spec_;
  std::shared_ptr<Probe> probe_;
  std::vector<TableSchema> tables_;
  // Empty until on_load has succeeded.
  std::optional<ModuleContext> ctx_;
};

// Lets the cases be written as brace lists. An id given twice keeps its last dependency list.
DependencyMap map_of(std::initializer_list<std::pair<const char*, std::vector<std::string>>> l) {
  DependencyMap m;
  for (auto& [k, v] : l) m[k] = v;
  return m;
}

TEST(DependencyOrder, Cases) {
  struct Case {
    const char* name;
    DependencyMap map;
    std::vector<std::string> order;  // empty with an error
    std::string error;
  };
  const std::vector<Case> cases = {
      {"empty", {}, {}, ""},
      {"program modules",
       map_of({{"corvane.pomodoro", {"corvane.core.scheduler", "corvane.core.audio"}},
               {"corvane.calendar", {"corvane.todo"}},
               {"corvane.todo", {}},
               {"corvane.notes", {}},
               {"corvane.diary", {}},
               {"corvane.goals", {}},
               {"corvane.core.scheduler", {}},
               {"corvane.core.audio", {}}}),
       {"corvane.core.audio", "corvane.core.scheduler", "corvane.diary", "corvane.goals", "corvane.notes",
        "corvane.todo", "corvane.pomodoro", "corvane.calendar"},
       ""},
      {"ready later goes behind earlier ready ids", map_of({{"a", {}}, {"b", {"a"}}, {"c", {}}}), {"a", "c", "b"}, ""},
      {"duplicate dependency", map_of({{"a", {}}, {"b", {"a", "a"}}}), {"a", "b"}, ""},
      {"cycle with a dependent",
       map_of({{"A", {"B"}}, {"B", {"A"}}, {"C", {"A"}}}),
       {},
       "dependency cycle detected: [\"A\", \"B\", \"C\"]"},
      {"self dependency", map_of({{"s", {"s"}}, {"t", {}}}), {}, "dependency cycle detected: [\"s\"]"},
      {"missing wins over a cycle", map_of({{"a", {"b"}}, {"b", {"a", "x"}}}), {}, "missing dependency: b requires x"},
  };
  for (const auto& c : cases) {
    auto r = dependency_order(c.map);
    if (c.error.empty()) {
      ASSERT_TRUE(r) << c.name << ": " << r.error().to_string();
      EXPECT_EQ(*r, c.order) << c.name;
    } else {
      ASSERT_FALSE(r) << c.name;
      EXPECT_EQ(r.error().to_string(), c.error) << c.name;
    }
  }
}

// The last argument is the set of active ids. The module itself being active does not count
// against it; only an active module that depends on it does.
TEST(DependencyOrder, ActiveDependents) {
  auto m = map_of({{"corvane.todo", {}}, {"corvane.calendar", {"corvane.todo"}}});
  EXPECT_TRUE(has_no_active_dependents(m, "corvane.todo", {}));
  EXPECT_TRUE(has_no_active_dependents(m, "corvane.todo", {"corvane.todo"}));
  EXPECT_FALSE(has_no_active_dependents(m, "corvane.todo", {"corvane.calendar"}));
}

class ManagerTest : public ::testing::Test {
 protected:
  // Members are destroyed in reverse order, so the runtime, declared first, outlives the bus and
  // the manager that work on it.
  async::Runtime rt{3};
  std::shared_ptr<Bus> bus = Bus::create();
  std::shared_ptr<Qiv> qiv = Qiv::open_in_memory();
  std::shared_ptr<ModuleManager> manager = ModuleManager::create(rt, bus, qiv);
  std::shared_ptr<Probe> probe = std::make_shared<Probe>();
  LogCapture logs;

  // Also runs after tests that have shut the manager down themselves, so shutdown has to bear a
  // second call. The limit is raised to 60 s because a shutdown may wait for slow tasks.
  void TearDown() override { run_on(rt, manager->shutdown(), 60s); }

  // The spec and the probe are captured by value: the manager keeps the factory and calls it again
  // when a crashed module is loaded anew, long after the caller's Spec is gone.
  ModuleFactory factory(Spec spec) {
    return [spec, probe = probe] {
      {
        // The inner block lets go of the lock before the module is built.
        std::lock_guard lk(probe->mutex);
        ++probe->factory_calls[spec.id];
      }
      return std::make_unique<TestModule>(spec, probe);
    };
  }
  // The ASSERT leaves only this helper, so a failed registration marks the test as failed but does
  // not stop it. The same holds for start().
  void add(Spec spec) {
    auto r = run_on(rt, manager->register_module(factory(std::move(spec))));
    ASSERT_TRUE(r) << r.error().to_string();
  }
  // Registers in the order given, then loads and enables everything. Modules may be listed before
  // their dependencies, since load_all works out the order itself.
  void start(std::initializer_list<Spec> specs) {
    for (const auto& s : specs) add(s);
    auto loaded = run_on(rt, manager->load_all());
    ASSERT_TRUE(loaded) << loaded.error().to_string();
    auto enabled = run_on(rt, manager->enable_all());
    ASSERT_TRUE(enabled) << enabled.error().to_string();
  }
  // Gives nullopt for an id that was never registered.
  std::optional<ModuleState> state(const std::string& id) { return run_on(rt, manager->state_of(id)); }
  // Waits until the module is inside its slow handler.
  void wait_for_slow_start(const std::string& id) {
    while (probe->with_prefix("slow-start:") != std::vector<std::string>{id}) std::this_thread::sleep_for(1ms);
  }
  // Sends as an outside caller, not through a module's context, so the dependency check on modules
  // does not apply. The default of 3 s is below the 20 s of run_on, so a missing answer comes back
  // as an RpcError instead of failing the wait. Tests that expect no answer pass a short timeout,
  // as they wait it out in full.
  std::expected<Json, RpcError> call(const std::string& method, Json params = Json(nullptr),
                                     std::chrono::nanoseconds timeout = 3s) {
    return run_on(rt, bus->request(method, std::move(params), timeout));
  }
  // Folds the result into one string, "ok" on success, so that tests compare outcomes and error
  // texts alike.
  std::string error_of(asio::awaitable<std::expected<void, ManagerError>> op) {
    auto r = run_on(rt, std::move(op));
    return r ? "ok" : r.error().to_string();
  }
};

// Walks the whole lifecycle with the program's module ids: load order, listing, refused and
// allowed disables, enabling again, and shutdown.
TEST_F(ManagerTest, ProgramModulesRunInDependencyOrderAndStopInReverse) {
  start({{"corvane.calendar", {"corvane.todo"}},
         {"corvane.pomodoro", {"corvane.core.scheduler", "corvane.core.audio"}, {"corvane.pomodoro.internal_tick"}},
         {"corvane.todo"},
         {"corvane.notes"},
         {"corvane.core.scheduler"},
         {"corvane.diary"},
         {"corvane.goals"},
         {"corvane.core.audio"}});
  const std::vector<std::string> order{"corvane.core.audio", "corvane.core.scheduler", "corvane.diary",
                                       "corvane.goals",      "corvane.notes",          "corvane.todo",
                                       "corvane.pomodoro",   "corvane.calendar"};
  // The order in which on_load ran, which differs from the order of registration above.
  EXPECT_EQ(probe->with_prefix("load:"), order);
  EXPECT_EQ(run_on(rt, bus->subscriptions()),
            (std::vector<Subscription>{{"corvane.pomodoro", "corvane.pomodoro.internal_tick"}}));

  auto rows = run_on(rt, manager->list());
  std::vector<std::string> ids;
  for (const auto& r : rows) ids.push_back(r.id);
  EXPECT_EQ(ids, (std::vector<std::string>{"corvane.calendar", "corvane.core.audio", "corvane.core.scheduler",
                                           "corvane.diary", "corvane.goals", "corvane.notes", "corvane.pomodoro",
                                           "corvane.todo"}));
  EXPECT_EQ(rows[7].to_json().dump(),
            R"({"id":"corvane.todo","state":"active","deps":[],"active_dependents":["corvane.calendar"]})");
  EXPECT_EQ(rows[1].active_dependents, (std::vector<std::string>{"corvane.pomodoro"}));
  EXPECT_TRUE(rows[3].active_dependents.empty());

  // Refused while the calendar is active. Disabling the calendar first clears the way, as the
  // steps below show.
  EXPECT_EQ(error_of(manager->disable("corvane.todo")),
            "dependency in use: cannot disable corvane.todo (active dependents present)");
  EXPECT_EQ(error_of(manager->disable("corvane.core.audio")),
            "dependency in use: cannot disable corvane.core.audio (active dependents present)");
  EXPECT_EQ(error_of(manager->disable("corvane.calendar")), "ok");
  // The list is a snapshot and has to be fetched again after a change.
  rows = run_on(rt, manager->list());
  EXPECT_EQ(rows[0].to_json().dump(),
            R"({"id":"corvane.calendar","state":"disabled","deps":["corvane.todo"],"active_dependents":[]})");
  EXPECT_TRUE(rows[7].active_dependents.empty());
  EXPECT_EQ(error_of(manager->disable("corvane.todo")), "ok");
  EXPECT_EQ(state("corvane.todo"), ModuleState::Disabled);
  // A disabled module is enabled without a new load. Both are started again so that all eight are
  // active when the shutdown begins.
  EXPECT_EQ(error_of(manager->enable("corvane.todo")), "ok");
  EXPECT_EQ(error_of(manager->enable("corvane.calendar")), "ok");

  // Drops the unload entries left by the two disables above, which would otherwise be counted with
  // the shutdown's.
  probe->entries.clear();
  run_on(rt, manager->shutdown(), 60s);
  std::vector<std::string> reversed(order.rbegin(), order.rend());
  // With the order a, b the expected entries are b, a, b, a: one full reverse pass by the tasks,
  // then one by the manager.
  std::vector<std::string> twice = reversed;
  twice.insert(twice.end(), reversed.begin(), reversed.end());
  EXPECT_EQ(probe->with_prefix("unload:"), twice) << "each module unloads in its task, then in the manager";
  for (const auto& id : order) EXPECT_EQ(state(id), ModuleState::Unloaded) << id;
  EXPECT_TRUE(run_on(rt, bus->subscriptions()).empty());
}

// The refusal must come before anything is changed on the bus; an enable that first replaced the
// inbox would leave the running module deaf.
TEST_F(ManagerTest, EnablingAnActiveModuleLeavesItServing) {
  start({{"m"}});
  EXPECT_EQ(error_of(manager->enable("m")), "invalid state transition: m is Active, cannot enable");
  auto r = call("m.echo", Json(5));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(*r, Json(5));
  EXPECT_EQ(state("m"), ModuleState::Active);
}

TEST_F(ManagerTest, RacingEnablesOfADisabledModuleStartItOnce) {
  start({{"m"}});
  ASSERT_EQ(error_of(manager->disable("m")), "ok");
  for (int round = 0; round < 5; ++round) {
    std::vector<std::future<std::string>> results;
    // Each enable gets its own thread because run_on blocks; only so can the two overlap.
    for (int i = 0; i < 2; ++i)
      results.push_back(std::async(std::launch::async, [&] { return error_of(manager->enable("m")); }));
    // Either call may win, so the outcomes are compared without regard to order.
    std::multiset<std::string> outcomes;
    for (auto& f : results) outcomes.insert(f.get());
    EXPECT_EQ(outcomes, (std::multiset<std::string>{"invalid state transition: m is Active, cannot enable", "ok"}));
    // Shows that the loser of the race did not take the winner's inbox away.
    auto r = call("m.echo", Json(round));
    ASSERT_TRUE(r) << "round " << round << ": " << r.error().to_string();
    ASSERT_EQ(error_of(manager->disable("m")), "ok");
  }
  // Each enable ran one task; each disable one on_unload in that task.
  EXPECT_EQ(probe->with_prefix("unload:").size(), 6u);
}

// Takes one module from Registered through Loaded and Active to Unloaded and tries the forbidden
// steps on the way; "late" stays Registered throughout as a bystander.
TEST_F(ManagerTest, StateTestsOfTheTransitions) {
  add({"m"});
  add({"late"});
  EXPECT_EQ(error_of(manager->register_module(factory({"m"}))), "module already registered: m");
  EXPECT_EQ(error_of(manager->enable("m")), "invalid state transition: m is Registered, cannot enable");
  EXPECT_EQ(error_of(manager->enable("nobody")), "module not registered: nobody");
  // The refused enable must not leave an inbox behind for an unknown id.
  EXPECT_FALSE(run_on(rt, bus->has_inbox("nobody")));
  EXPECT_EQ(error_of(manager->disable("nobody")), "module not registered: nobody");
  EXPECT_EQ(error_of(manager->unload("m")), "invalid state transition: m is Registered, cannot unload");
  EXPECT_EQ(error_of(manager->load("m")), "ok");
  EXPECT_EQ(error_of(manager->load("m")), "invalid state transition: m is Loaded, cannot load");
  EXPECT_EQ(error_of(manager->disable("m")), "invalid state transition: m is Loaded, cannot disable");
  EXPECT_EQ(state("m"), ModuleState::Loaded);
  EXPECT_EQ(state("never"), std::nullopt);
  // enable_all passes over a Registered module without an error.
  EXPECT_EQ(error_of(manager->enable_all()), "ok");
  EXPECT_EQ(state("m"), ModuleState::Active);
  EXPECT_EQ(state("late"), ModuleState::Registered);
  // An active module can be unloaded directly, without a disable first.
  EXPECT_EQ(error_of(manager->unload("m")), "ok");
  EXPECT_EQ(state("m"), ModuleState::Unloaded);
  // Unloading gives up the instance, and a later load does not build a new one. A crashed module
  // differs: its load calls the factory again.
  EXPECT_EQ(error_of(manager->load("m")), "internal manager error: no instance for m at load");
}

// The order is a, b, c. The failure at b ends the run: a stays loaded and is not rolled back, b
// keeps its earlier state, and c is left alone.
TEST_F(ManagerTest, FailedLoadStopsLoadAllAndKeepsTheState) {
  add({"a"});
  add({"b", {}, {}, /*fail_load=*/true});
  add({"c", {"b"}});
  EXPECT_EQ(error_of(manager->load_all()), "internal error: cannot load");
  EXPECT_EQ(state("a"), ModuleState::Loaded);
  EXPECT_EQ(state("b"), ModuleState::Registered);
  EXPECT_EQ(state("c"), ModuleState::Registered);
}

TEST_F(ManagerTest, MissingDependencyStopsLoading) {
  add({"a", {"ghost"}});
  EXPECT_EQ(error_of(manager->load_all()), "missing dependency: a requires ghost");
  EXPECT_EQ(state("a"), ModuleState::Registered);
}

// Both failures are returned by the handler, not thrown, so each gets a reply with its own code
// and the task takes the next request.
TEST_F(ManagerTest, HandlerFailuresBecomeCodedResponsesAndTheModuleGoesOn) {
  start({{"m"}});
  auto missing = call("m.nothing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code(), -32601);
  EXPECT_EQ(missing.error().message, "method not found: m.nothing");
  auto failed = call("m.fail");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code(), -32603);
  EXPECT_EQ(failed.error().message, "internal error: broken");
  EXPECT_TRUE(call("m.echo", Json(1)));
}

TEST_F(ManagerTest, ModulesCallOnlyTheirDependencies) {
  start({{"corvane.todo"}, {"corvane.notes"}, {"corvane.calendar", {"corvane.todo"}}});
  auto ok = call("corvane.calendar.call", Json{{"method", "corvane.todo.echo"}, {"params", 7}});
  ASSERT_TRUE(ok) << ok.error().to_string();
  EXPECT_EQ(*ok, Json(7));
  auto denied = call("corvane.calendar.call", Json{{"method", "corvane.notes.echo"}, {"params", 1}});
  ASSERT_FALSE(denied);
  // The denial itself has code -32096, but the calendar's handler passes it on wrapped in a
  // ModuleError, which answers with -32603.
  EXPECT_EQ(denied.error().code(), -32603);
  EXPECT_EQ(denied.error().message, "permission denied: corvane.calendar -> corvane.notes.echo");
  ASSERT_EQ(error_of(manager->disable("corvane.calendar")), "ok");
  ASSERT_EQ(error_of(manager->disable("corvane.todo")), "ok");
  ASSERT_EQ(error_of(manager->enable("corvane.calendar")), "ok");
  auto inactive = call("corvane.calendar.call", Json{{"method", "corvane.todo.echo"}, {"params", 1}});
  ASSERT_FALSE(inactive);
  EXPECT_EQ(inactive.error().message, "target module corvane.todo not active");
}

// The subscriber listens to a pattern, and the publisher's own id plays no part in the match.
TEST_F(ManagerTest, EventsReachSubscribedModules) {
  start({{"pub"}, {"sub", {}, {"corvane.pub.*"}}});
  ASSERT_TRUE(call("pub.publish", Json("corvane.pub.ping")));
  ASSERT_TRUE(call("sub.echo", Json(1)));  // handled after the event, in inbox order
  EXPECT_EQ(probe->with_prefix("event:"), (std::vector<std::string>{"sub:corvane.pub.ping"}));
}

// Follows one crash from the handler's exception through the event, the log line and the bus to a
// restart by load and enable.
TEST_F(ManagerTest, CrashedModuleIsSupervisedAndCanBeLoadedAnew) {
  start({{"m"}});
  // A bare inbox, not a module. It has to be subscribed before the crash, or the event would pass
  // it by.
  auto observer = run_on(rt, bus->register_inbox("observer"));
  run_on(rt, bus->subscribe("observer", "*"));
  auto r = call("m.panic", Json(nullptr), 300ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().to_string(), "timeout after 300ms") << "the request in hand is never answered";
  auto crash = run_on(rt, observer.recv());
  ASSERT_TRUE(crash && crash->as_event());
  EXPECT_EQ(crash->as_event()->topic, "corvane.core.module_crashed");
  EXPECT_EQ(crash->as_event()->payload, (Json{{"id", "m"}}));
  // Looked for without waiting, so the line has to be written before the event is published.
  EXPECT_TRUE(logs.contains("[corvane.core.manager] module crashed: m"));
  EXPECT_EQ(state("m"), ModuleState::Crashed);
  EXPECT_FALSE(run_on(rt, bus->has_inbox("m")));
  EXPECT_EQ(error_of(manager->enable("m")), "invalid state transition: m is Crashed, cannot enable");

  EXPECT_EQ(error_of(manager->load("m")), "ok");
  // Registration built the first object and this load the second.
  EXPECT_EQ(probe->factory_calls["m"], 2) << "a crashed module is built anew";
  EXPECT_EQ(error_of(manager->enable("m")), "ok");
  EXPECT_TRUE(call("m.echo", Json(1)));
}

TEST_F(ManagerTest, UnloadingACrashedModuleRunsNoUnloadHook) {
  start({{"m"}});
  (void)call("m.panic", Json(nullptr), 200ms);
  while (state("m") != ModuleState::Crashed) std::this_thread::sleep_for(1ms);
  // The state is Crashed by now, as the loop above waited for it. The supervisor works in the
  // background, and an earlier unload would meet an active module and run its hook.
  EXPECT_EQ(error_of(manager->unload("m")), "ok");
  EXPECT_EQ(state("m"), ModuleState::Unloaded);
  EXPECT_TRUE(probe->with_prefix("unload:").empty());
}

// The timeout of 100 ms ends well before the handler's 300 ms, and the handler is not interrupted
// by it.
TEST_F(ManagerTest, TimedOutRequestGetsTimeoutAndTheLateReplyIsAnOrphan) {
  start({{"m"}});
  auto r = call("m.slow", Json(300), 100ms);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code(), -32095);
  EXPECT_EQ(r.error().to_string(), "timeout after 100ms");
  // The timeout takes the waiting entry away. That is why the reply, some 200 ms later, finds
  // nobody and is logged as an orphan.
  EXPECT_EQ(run_on(rt, bus->pending_count()), 0u);
  EXPECT_TRUE(logs.eventually_contains("[bus] orphan response id="));
  EXPECT_EQ(probe->with_prefix("slow-done:"), (std::vector<std::string>{"m"}));
}

// A module answers one request after the other. The answer it gives wakes
// its caller at once, even when the module's next request, already queued,
// then keeps the thread for a long time.
TEST_F(ManagerTest, AnAnswerIsNotHeldBackByTheNextRequestAlreadyQueued) {
  start({{"m"}});
  auto released = run_on(rt, [](std::shared_ptr<Bus> bus, std::shared_ptr<Probe> probe) -> asio::awaitable<bool> {
    // send_request returns once the request is queued, without waiting for the answer, so both are
    // in the inbox before the first wait.
    auto quick = co_await bus->send_request("m.echo", Json(1), 5s);
    auto hold = co_await bus->send_request("m.hold", Json(nullptr), 5s);
    if (!quick || !hold) co_return false;
    auto answer = co_await quick->wait();
    probe->answered.store(true);
    auto held = co_await hold->wait();
    // If the echo's answer arrived only after the hold, the flag would still be unset when the
    // hold's 2 s ran out, and its answer would be false.
    co_return answer&&* answer == Json(1) && held&&* held == Json(true);
  }(bus, probe));
  EXPECT_TRUE(released) << "the echo's caller was woken only once the request behind it had ended";
}

// Nor is the request behind the answer taken up before the answer's caller
// has run: handed to another worker beside the caller's wake-up, it had that
// worker woken first, which on a busy machine often took the processor from
// the caller. The caller's long step here stands for its wait for one. The
// answer is given only once its caller waits for it: a caller not waiting yet
// has no wake-up to go behind.
TEST_F(ManagerTest, TheRequestBehindAnAnswerStartsOnlyOnceItsCallerHasRun) {
  start({{"m"}});
  auto started_meanwhile =
      run_on(rt, [](std::shared_ptr<Bus> bus, std::shared_ptr<Probe> probe) -> asio::awaitable<bool> {
        auto quick = co_await bus->send_request("m.gate", Json(1), 5s);
        auto slow = co_await bus->send_request("m.slow", Json(0), 5s);
        // Thrown instead of returned, because false is the passing result here and would hide the
        // failure.
        if (!quick || !slow) throw std::runtime_error("not sent");
        probe->awaiting.store(true);
        auto answer = co_await quick->wait();
        if (!answer) throw std::runtime_error("no answer");
        // Blocks the thread on purpose. Another worker gets 200 ms in which it could start the
        // slow request, if that had been released too early.
        std::this_thread::sleep_for(200ms);
        // Read before the wait below, during which the slow request is bound to start.
        const bool started = !probe->with_prefix("slow-start:").empty();
        if (!co_await slow->wait()) throw std::runtime_error("the request behind was not answered");
        co_return started;
      }(bus, probe));
  EXPECT_FALSE(started_meanwhile) << "the request behind the answer started while its caller was still to run";
}

// The disable has to wait for the 200 ms handler, and the request in hand still gets its answer.
TEST_F(ManagerTest, DisableLetsTheRequestInHandFinish) {
  start({{"m"}});
  // The bus is passed as a parameter, not captured. The lambda object dies at the end of this
  // statement while its coroutine runs on; parameters are kept in the coroutine's frame, captures
  // are not.
  auto pending = rt.spawn([](std::shared_ptr<Bus> bus) -> asio::awaitable<void> {
    auto r = co_await bus->request("m.slow", Json(200), std::chrono::seconds(3));
    EXPECT_TRUE(r);
  }(bus));
  // Without this the disable could overtake the request, and nothing would be in hand.
  wait_for_slow_start("m");
  EXPECT_EQ(error_of(manager->disable("m")), "ok");
  // Joining makes sure that the check inside the spawned task has run before the test ends.
  EXPECT_TRUE(run_on(rt, pending.join()).finished());
  EXPECT_EQ(state("m"), ModuleState::Disabled);
  EXPECT_FALSE(run_on(rt, bus->has_inbox("m")));
}

// An error from on_unload is logged but does not keep the module from reaching Disabled.
TEST_F(ManagerTest, FailingUnloadHookStillDisables) {
  start({{"m", {}, {}, false, /*fail_unload=*/true}});
  EXPECT_EQ(error_of(manager->disable("m")), "ok");
  EXPECT_EQ(state("m"), ModuleState::Disabled);
  EXPECT_TRUE(logs.eventually_contains("[m] on_unload error: internal error: cannot unload"));
}

// The handler sleeps 5300 ms against a wait of 5 s, so the disable gives up about 0.3 s before the
// module would have stopped by itself.
TEST_F(ManagerTest, DisableWhoseWaitRunsOutReportsTheCrash) {
  start({{"m"}});
  auto pending = rt.spawn([](std::shared_ptr<Bus> bus) -> asio::awaitable<void> {
    (void)co_await bus->request("m.slow", Json(5300), std::chrono::seconds(10));
  }(bus));
  wait_for_slow_start("m");
  EXPECT_EQ(error_of(manager->disable("m")), "internal manager error: m did not stop within 5s and was marked crashed");
  EXPECT_EQ(state("m"), ModuleState::Crashed);
  EXPECT_FALSE(run_on(rt, bus->has_inbox("m")));
  // The handler is left to finish, so the caller is still served, well within its own 10 s.
  EXPECT_TRUE(run_on(rt, pending.join()).finished());
  // The disable reports the crash through its error; the supervisor's log line must not appear as
  // well.
  EXPECT_FALSE(logs.contains("module crashed"));
}

// The hook throws inside the module's task while the disable waits for it. The disable returns at
// once with a text of its own instead of running into the 5 s limit.
TEST_F(ManagerTest, DisableDuringWhichTheModuleCrashesReportsTheCrash) {
  start({{"m", {}, {}, false, false, /*panic_unload=*/true}});
  EXPECT_EQ(error_of(manager->disable("m")), "internal manager error: m crashed while stopping and was marked crashed");
  EXPECT_EQ(state("m"), ModuleState::Crashed);
  EXPECT_FALSE(run_on(rt, bus->has_inbox("m")));
}

TEST_F(ManagerTest, ShutdownCancelsRequestsStillWaiting) {
  start({{"m"}});
  // An owner that never answers (registered with the bus, not a module).
  run_on(rt, bus->register_dependencies("corvane.silent", {}));
  auto silent = run_on(rt, bus->register_inbox("corvane.silent"));
  auto waiting = rt.spawn([](std::shared_ptr<Bus> bus) -> asio::awaitable<void> {
    auto r = co_await bus->request("corvane.silent.x", Json(nullptr), std::chrono::seconds(30));
    EXPECT_FALSE(r);
    // Leaves before error() is read, which is not allowed on a result that holds a value.
    if (r) co_return;
    EXPECT_EQ(r.error().code(), -32093);
    // The cancellation reaches the caller as a response with a code, hence the "remote error code"
    // in front of its text.
    EXPECT_EQ(r.error().to_string(), "remote error code -32093: cancelled: manager shutdown");
  }(bus));
  while (run_on(rt, bus->pending_count()) == 0) std::this_thread::sleep_for(1ms);
  // The loop above has seen the request pending. A shutdown begun earlier would have had nothing
  // to cancel.
  run_on(rt, manager->shutdown(), 60s);
  EXPECT_TRUE(run_on(rt, waiting.join()).finished());
  EXPECT_EQ(run_on(rt, bus->pending_count()), 0u);
  EXPECT_EQ(state("m"), ModuleState::Unloaded);
}

// A module that was never loaded has nothing to unload and does not end up Unloaded.
TEST_F(ManagerTest, ShutdownLeavesRegisteredModulesRegistered) {
  add({"m"});
  run_on(rt, manager->shutdown());
  EXPECT_EQ(state("m"), ModuleState::Registered);
}

// A crash report held between marking its module Crashed and taking it off
// the bus, until the test lets it go.
struct HeldCrashReport {
  std::promise<void> reached;
  // Declared after the promise it is taken from, since members are initialized in order.
  std::future<void> reached_future = reached.get_future();
  // Guards release_tx, so that release() can be called more than once or from several threads.
  std::mutex mutex;
  std::optional<async::OneshotSender<std::monostate>> release_tx;
  std::optional<async::OneshotReceiver<std::monostate>> release_rx;

  HeldCrashReport() {
    auto [tx, rx] = async::make_oneshot<std::monostate>();
    release_tx.emplace(std::move(tx));
    release_rx.emplace(std::move(rx));
  }
  // Takes the shared pointer by value, so the coroutine keeps the object alive while it is
  // suspended. One object serves one crash: a second set_value on the promise would throw.
  static asio::awaitable<void> hold(std::shared_ptr<HeldCrashReport> self) {
    self->reached.set_value();
    (void)co_await self->release_rx->recv();
  }
  // Lets the held report go on. Resetting the sender makes a second call do nothing.
  void release() {
    std::lock_guard lk(mutex);
    if (release_tx) release_tx->send(std::monostate{});
    release_tx.reset();
  }
};

// The old module's crash report must not clear the bus entries that a restart has made under the
// same id in the meantime.
TEST_F(ManagerTest, LoadAndEnableDuringACrashReportKeepTheNewInboxAndSubscriptions) {
  auto held = std::make_shared<HeldCrashReport>();
  // Set before the crash, so that the supervisor stops at the seam. The pointer is captured by
  // value and copied into the coroutine.
  manager->set_crash_seam([held](std::string) { return HeldCrashReport::hold(held); });
  start({{"m", {}, {"corvane.x.*"}}});
  (void)call("m.panic", Json(nullptr), 100ms);
  ASSERT_EQ(held->reached_future.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(state("m"), ModuleState::Crashed);

  // Runs on its own thread because the restart may block until the report is released. Waiting for
  // it here, before release(), could then hang.
  auto restarted = std::async(std::launch::async, [&] {
    std::string loaded = error_of(manager->load("m"));
    return loaded + " / " + error_of(manager->enable("m"));
  });
  // Room for the restart to finish inside the crash report, if it can.
  (void)restarted.wait_for(300ms);
  // From here the report goes on to the bus, where the new inbox and subscription may already
  // stand.
  held->release();
  EXPECT_EQ(restarted.get(), "ok / ok");
  // Waits until the report has got as far as its log line, so the checks below do not run ahead of
  // it.
  EXPECT_TRUE(logs.eventually_contains("[corvane.core.manager] module crashed: m"));

  auto r = call("m.echo", Json(3));
  ASSERT_TRUE(r) << r.error().to_string();
  EXPECT_EQ(run_on(rt, bus->subscriptions()), (std::vector<Subscription>{{"m", "corvane.x.*"}}));
  EXPECT_EQ(state("m"), ModuleState::Active);
}

// The disable gives up after 5 s of the 5600 ms handler; the shutdown has to wait out the
// remaining 0.6 s instead of leaving the task behind.
TEST_F(ManagerTest, ShutdownWaitsForATaskADisableGaveUpOn) {
  start({{"m"}});
  auto pending = rt.spawn([](std::shared_ptr<Bus> bus) -> asio::awaitable<void> {
    (void)co_await bus->request("m.slow", Json(5600), std::chrono::seconds(10));
  }(bus));
  wait_for_slow_start("m");
  EXPECT_EQ(error_of(manager->disable("m")), "internal manager error: m did not stop within 5s and was marked crashed");
  run_on(rt, manager->shutdown(), 60s);
  EXPECT_EQ(probe->with_prefix("slow-done:"), (std::vector<std::string>{"m"}));
  // One entry, not the usual two: it comes from the old task, and the manager runs no hook of its
  // own for a crashed module.
  EXPECT_EQ(probe->with_prefix("unload:"), (std::vector<std::string>{"m"}))
      << "the old task ran its on_unload before the shutdown ended";
  EXPECT_TRUE(run_on(rt, pending.join()).finished());
}

// The load and the enable fall into the roughly 0.4 s in which the old handler still sleeps, so an
// old and a new object exist side by side for a while.
TEST_F(ManagerTest, ATaskADisableGaveUpOnDoesNotUnloadTheModuleLoadedAnew) {
  start({{"m"}});
  auto pending = rt.spawn([](std::shared_ptr<Bus> bus) -> asio::awaitable<void> {
    (void)co_await bus->request("m.slow", Json(5400), std::chrono::seconds(10));
  }(bus));
  wait_for_slow_start("m");
  EXPECT_EQ(error_of(manager->disable("m")), "internal manager error: m did not stop within 5s and was marked crashed");
  EXPECT_EQ(error_of(manager->load("m")), "ok");
  EXPECT_EQ(error_of(manager->enable("m")), "ok");
  // The old handler has replied once this join returns, but its task still has to leave its loop,
  // hence the pause below.
  EXPECT_TRUE(run_on(rt, pending.join()).finished());
  std::this_thread::sleep_for(300ms);  // the old task leaves its loop right after its reply
  EXPECT_EQ(probe->with_prefix("load:"), (std::vector<std::string>{"m", "m"}));
  EXPECT_TRUE(probe->with_prefix("unload:").empty()) << "the old object's on_unload would act for the new one";
  EXPECT_TRUE(call("m.echo", Json(1)));
}

// Fills a subscriber's inbox, so that the next event for it waits for room.
asio::awaitable<void> fill_inbox(std::shared_ptr<Bus> bus) {
  // Publishes exactly as many events as an inbox holds. The subscriber must listen to
  // corvane.core.* and start empty: one event more would wait for room, here in the test itself.
  for (std::size_t i = 0; i < kInboxCapacity; ++i) (void)co_await bus->publish("corvane.core.filler", Json(i));
}

// The observer's inbox is full, so the supervisor hangs in publishing the crash event. The
// shutdown has to wait for it as long as there is hope of room.
TEST_F(ManagerTest, ShutdownWaitsForASupervisorStillReportingACrash) {
  start({{"m"}});
  auto observer = run_on(rt, bus->register_inbox("observer"));
  run_on(rt, bus->subscribe("observer", "corvane.core.*"));
  run_on(rt, fill_inbox(bus));
  (void)call("m.panic", Json(nullptr), 100ms);
  // The line is written before the event is published, so it appears although the event is stuck.
  ASSERT_TRUE(logs.eventually_contains("[corvane.core.manager] module crashed: m"));

  // On its own thread, since this one has to empty the inbox while the shutdown waits.
  auto stopped = std::async(std::launch::async, [&] { run_on(rt, manager->shutdown(), 60s); });
  EXPECT_EQ(stopped.wait_for(300ms), std::future_status::timeout) << "the crash event still waits for room";
  // Takes out the filler events, which makes room for the crash event and so lets the supervisor
  // and then the shutdown finish.
  for (std::size_t i = 0; i < kInboxCapacity; ++i) ASSERT_TRUE(run_on(rt, observer.recv()));
  EXPECT_EQ(stopped.wait_for(10s), std::future_status::ready);
  // Nothing but the crash event may be left; an ASSERT, as the recv below would otherwise wait for
  // an event that does not come.
  ASSERT_EQ(observer.size(), 1u);
  auto crash = run_on(rt, observer.recv());
  ASSERT_TRUE(crash && crash->as_event());
  EXPECT_EQ(crash->as_event()->topic, "corvane.core.module_crashed");
}

// The counterpart of the test before: nobody empties the inbox, so the shutdown has to give up
// waiting and stop the report, within the 60 s allowed here.
TEST_F(ManagerTest, ShutdownStopsACrashReportThatFindsNoRoom) {
  start({{"m"}});
  auto observer = run_on(rt, bus->register_inbox("observer"));
  run_on(rt, bus->subscribe("observer", "corvane.core.*"));
  run_on(rt, fill_inbox(bus));
  (void)call("m.panic", Json(nullptr), 100ms);
  ASSERT_TRUE(logs.eventually_contains("[corvane.core.manager] module crashed: m"));
  run_on(rt, manager->shutdown(), 60s);
  EXPECT_EQ(state("m"), ModuleState::Unloaded);
  // Makes room only after the shutdown has ended. A report still waiting would now slip in, and
  // the pause below gives it time to do so.
  for (std::size_t i = 0; i < kInboxCapacity; ++i) ASSERT_TRUE(run_on(rt, observer.recv()));
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(observer.size(), 0u) << "nothing is reported after the shutdown";
}

}  // namespace
}  // namespace corvane::core
