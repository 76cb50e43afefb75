// The bus-to-page bridge on a real bus.
#include "core/bus/bus.h"
#include "lib/bridge.h"
#include "support.h"

using namespace corvane;
using namespace corvane::lib;
using namespace corvane::lib::testing;

namespace {

// Filled by the emit callback on the runtime's threads and read by the test thread, so both sides
// go through the mutex.
struct Emitted {
  std::mutex mutex;
  std::vector<std::pair<std::string, Json>> events;
  int fail_next = 0;
  // Takes the lock itself, and the mutex is not recursive: code already holding it must read
  // events.size() directly.
  std::size_t size() {
    std::lock_guard lock(mutex);
    return events.size();
  }
};

TEST(Bridge, ForwardsOnlyTheSessionEventInOrderAndSurvivesAFailedEmit) {
  core::async::Runtime rt{2};
  auto bus = core::Bus::create();
  auto emitted = std::make_shared<Emitted>();
  // Subscribing finishes before the task is spawned, so the subscription check and the publishes
  // below need not wait for the bridge to start running.
  auto inbox = run_on(rt, subscribe_bridge(bus));
  auto task = rt.spawn(run_bridge(
      [emitted](std::string event, Json payload) -> std::expected<void, std::string> {
        std::lock_guard lock(emitted->mutex);
        // A refused event is not recorded, so it must be missing from the list later.
        if (emitted->fail_next > 0) {
          --emitted->fail_next;
          return std::unexpected(std::string("window gone"));
        }
        emitted->events.emplace_back(std::move(event), std::move(payload));
        return {};
      },
      std::move(inbox)));

  const auto subs = run_on(rt, bus->subscriptions());
  ASSERT_EQ(subs.size(), 1u);
  EXPECT_EQ(subs[0].subscriber, "corvane.page_bridge");
  EXPECT_EQ(subs[0].pattern, "corvane.pomodoro.session_completed");

  // Of the five publishes, the first uses up this failure and the next two do not match, leaving
  // "work" and "short_break".
  emitted->fail_next = 1;
  ASSERT_TRUE(run_on(rt, bus->publish("corvane.pomodoro.session_completed", {{"mode", "lost"}})));
  // Extends the subscribed name, so a prefix match would let it through.
  ASSERT_TRUE(run_on(rt, bus->publish("corvane.pomodoro.session_completed.extra", {{"mode", "x"}})));
  ASSERT_TRUE(run_on(rt, bus->publish("corvane.pomodoro.mode_changed", {{"mode", "x"}})));
  ASSERT_TRUE(run_on(rt, bus->publish("corvane.pomodoro.session_completed", {{"mode", "work"}})));
  ASSERT_TRUE(run_on(rt, bus->publish("corvane.pomodoro.session_completed", {{"mode", "short_break"}})));

  // Waits at most 200 × 10 ms, about two seconds; a lost event then fails the size check instead
  // of hanging.
  for (int i = 0; i < 200 && emitted->size() < 2; ++i) std::this_thread::sleep_for(10ms);
  std::lock_guard lock(emitted->mutex);
  ASSERT_EQ(emitted->events.size(), 2u);
  EXPECT_EQ(emitted->events[0],
            (std::pair<std::string, Json>{"corvane:pomodoro:session_completed", {{"mode", "work"}}}));
  EXPECT_EQ(emitted->events[1].second, Json({{"mode", "short_break"}}));
  task.abort();
}

}  // namespace
