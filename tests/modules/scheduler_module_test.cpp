// The scheduler: its records' readers, its table, its timetable on a test
// clock, and its timers through the real bus and manager.
#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sqlite3.h>

#include "module_harness.h"
#include "modules/core_scheduler/module.h"
#include "modules/core_scheduler/timetable.h"

namespace {

using corvane::core::Json;
using corvane::testing::ModuleHarness;
using namespace corvane::modules::core_scheduler;
using ::testing::HasSubstr;
namespace core = corvane::core;

// One reader case: when schedule is set, the result must equal it; when it is nullopt, the read
// must fail with error_part somewhere in the message.
struct ReadCase {
  const char* json;
  std::optional<Schedule> schedule;  // nullopt: a reading error
  const char* error_part = "";
};

TEST(SchedulerRecords, ScheduleReaderTakesOnlyWholeNumbersThatFitTheirField) {
  // The limits are tested on both sides: 4294967295 is the largest 32-bit value and is accepted as
  // a second, while one more fails. Numbers written as 1000.0 or 1e3 are refused although their
  // value is whole. A second of 120 passes, because the reader checks the type and not the clock
  // range, and an extra key is ignored.
  const std::vector<ReadCase> cases = {
      {R"({"kind":"interval","ms":1000})", Schedule{Interval{1000}}},
      {R"({"kind":"interval","ms":0,"extra":true})", Schedule{Interval{0}}},
      {R"({"kind":"interval","ms":18446744073709551615})", Schedule{Interval{18446744073709551615ULL}}},
      {R"({"kind":"minute_aligned","second":120})", Schedule{MinuteAligned{120}}},
      {R"({"kind":"minute_aligned","second":4294967295})", Schedule{MinuteAligned{4294967295U}}},
      {R"({"kind":"minute_aligned","second":4294967296})", std::nullopt, "u32"},
      {R"({"kind":"interval","ms":1000.0})", std::nullopt, "floating point"},
      {R"({"kind":"interval","ms":1.5})", std::nullopt, "floating point"},
      {R"({"kind":"interval","ms":1e3})", std::nullopt, "floating point"},
      {R"({"kind":"interval","ms":-1})", std::nullopt, "-1"},
      {R"({"kind":"interval","ms":"1000"})", std::nullopt, "string"},
      {R"({"kind":"interval"})", std::nullopt, "missing field `ms`"},
      {R"({"kind":"Interval","ms":1})", std::nullopt, "unknown variant `Interval`"},
      {R"({"ms":1})", std::nullopt, "missing field `kind`"},
      {R"([1000])", std::nullopt, "invalid type"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    // Parsing from text keeps the written form of the number, so 1000 and 1000.0 reach the reader
    // as different kinds of value.
    auto got = Schedule::from_json(Json::parse(c.json));
    if (c.schedule) {
      // The ASSERT ends the test on a failed read, so the dereference below never touches a
      // missing value.
      ASSERT_TRUE(got) << got.error();
      EXPECT_EQ(*got, *c.schedule);
    } else {
      ASSERT_FALSE(got);
      EXPECT_THAT(got.error(), HasSubstr(c.error_part));
    }
  }
}

// In array form the fields go by position: id, target_event, at, then an optional payload. An
// empty id is accepted.
TEST(SchedulerRecords, RegistrationReaderAcceptsObjectsAndArraysOfThreeOrFour) {
  const Json at = {{"kind", "interval"}, {"ms", 5}};
  auto plain = Registration::from_json({{"id", ""}, {"target_event", "t"}, {"at", at}});
  ASSERT_TRUE(plain) << plain.error();
  EXPECT_EQ(plain->id, "");
  EXPECT_FALSE(plain->payload);
  // An explicit null payload counts as no payload, and writing the record back leaves the key out
  // instead of writing null.
  auto null_payload = Registration::from_json({{"id", "x"}, {"target_event", "t"}, {"at", at}, {"payload", nullptr}});
  ASSERT_TRUE(null_payload);
  EXPECT_FALSE(null_payload->payload);
  EXPECT_FALSE(null_payload->to_json().contains("payload"));
  auto array3 = Registration::from_json(Json::array({"x", "t", at}));
  ASSERT_TRUE(array3);
  EXPECT_EQ(array3->target_event, "t");
  auto array4 = Registration::from_json(Json::array({"x", "t", at, {{"a", 1}}}));
  ASSERT_TRUE(array4);
  EXPECT_EQ(*array4->payload, Json({{"a", 1}}));

  // In order: one array element too few, one too many, a bare string, null, an object without
  // target_event, and an id that is not a string.
  for (const Json& bad : {Json::array({"x", "t"}), Json::array({"x", "t", at, 1, 2}), Json("x"), Json(nullptr),
                          Json({{"id", "x"}, {"at", at}}), Json({{"id", 1}, {"target_event", "t"}, {"at", at}})}) {
    SCOPED_TRACE(bad.dump());
    EXPECT_FALSE(Registration::from_json(bad));
  }
}

// Unlike the request reader, the row reader turns a missing, fractional or negative number into 0
// and cuts a large second to 32 bits: 4294967326 is 4294967296 + 30, so it reads as 30. The kind
// gets no such leniency, and its case matters.
TEST(SchedulerRecords, StoredRowsReadBackLeniently) {
  EXPECT_EQ(*Schedule::from_row("interval", "{}"), Schedule{Interval{0}});
  EXPECT_EQ(*Schedule::from_row("interval", R"({"ms":1.5})"), Schedule{Interval{0}});
  EXPECT_EQ(*Schedule::from_row("minute_aligned", R"({"second":-3})"), Schedule{MinuteAligned{0}});
  EXPECT_EQ(*Schedule::from_row("minute_aligned", R"({"second":4294967326})"), Schedule{MinuteAligned{30}});
  EXPECT_EQ(Schedule::from_row("Interval", "{}").error().to_string(),
            "internal error: unknown schedule kind: Interval");
  // The parse comes first, so a bad kind with bad data reports the parse.
  EXPECT_THAT(Schedule::from_row("nope", "{").error().to_string(), HasSubstr("kind_data parse: "));
}

// A test clock: waiting jumps to the due time, a firing may take a while.
struct FakeEnv {
  using Clock = std::chrono::steady_clock;
  Clock::time_point t{};
  // Stays fixed while t moves, so a timetable that read the wall clock again for every firing
  // would work out the same delay each time and miss the expected times.
  std::int64_t wall = 0;
  std::vector<Clock::duration> fired;   // offsets from the start
  std::vector<Clock::duration> stalls;  // how long each firing takes, in order
  std::size_t limit = 0;

  Clock::time_point now() const { return t; }
  std::int64_t wall_ms() const { return wall; }
  // Returning false is what ends the timer loop, once limit firings are recorded. No real time
  // passes.
  asio::awaitable<bool> wait_until(Clock::time_point due) {
    // A due time already past leaves the clock alone, so late firings all record the same offset.
    if (due > t) t = due;
    co_return fired.size() < limit;
  }
  asio::awaitable<void> fire() {
    // The offset is recorded before the stall is added, so it marks the start of the firing.
    // Firings beyond the end of stalls take no time.
    fired.push_back(t - Clock::time_point{});
    if (fired.size() <= stalls.size()) t += stalls[fired.size() - 1];
    co_return;
  }
};

std::vector<std::int64_t> millis(const std::vector<FakeEnv::Clock::duration>& ds) {
  std::vector<std::int64_t> out;
  for (auto d : ds) out.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
  return out;
}

// The closure is held by value here because a lambda coroutine reaches its captures through the
// closure object, which must outlive it. run() returns when the coroutine has finished, so the
// caller can read its FakeEnv straight afterwards.
template <class F>
void drive(F f) {
  asio::io_context io;
  asio::co_spawn(io, f(), asio::detached);
  io.run();
}

TEST(SchedulerTimetable, IntervalCatchesUpWithoutShiftingItsTimetable) {
  using std::chrono::milliseconds;
  FakeEnv env;
  env.limit = 7;
  // The first firing's publish is held up for 3.5 periods.
  env.stalls = {milliseconds(0), milliseconds(350)};
  drive([&]() -> asio::awaitable<void> { co_await run_interval(100, env); });
  // The firing at 200 takes 350 ms and ends at 550. The ones due at 300, 400 and 500 then go out
  // at once, and the next ones keep to 600 and 700 rather than moving to 650 and 750.
  EXPECT_EQ(millis(env.fired), (std::vector<std::int64_t>{100, 200, 550, 550, 550, 600, 700}));

  // A period of 0 is run as 1 ms, so the loop still moves forward in time.
  FakeEnv zero;
  zero.limit = 3;
  drive([&]() -> asio::awaitable<void> { co_await run_interval(0, zero); });
  EXPECT_EQ(millis(zero.fired), (std::vector<std::int64_t>{1, 2, 3}));
}

TEST(SchedulerTimetable, MinuteAlignedFiresAtOnceThenAtItsSecondThenEveryMinute) {
  struct Case {
    std::int64_t wall;
    std::uint32_t second;
    std::vector<std::int64_t> fired;
  };
  // From 10 s past the minute to second 30 is 20 s; from 45.5 s it is 44.5 s, into the next
  // minute. Starting exactly on the second waits a full 60 s, since the firing at 0 has already
  // covered it. Second 75 is held to 59: that wall time is 30 s into its minute, so the wait is 29
  // s.
  const std::vector<Case> cases = {
      {10'000, 30, {0, 20'000, 80'000, 140'000}},  {30'000, 30, {0, 60'000, 120'000, 180'000}},
      {45'500, 30, {0, 44'500, 104'500, 164'500}}, {1'700'000'010'000, 75, {0, 29'000, 89'000, 149'000}},
      {0, 0, {0, 60'000, 120'000, 180'000}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wall);
    FakeEnv env;
    env.wall = c.wall;
    env.limit = 4;
    drive([&]() -> asio::awaitable<void> { co_await run_minute_aligned(c.second, env); });
    EXPECT_EQ(millis(env.fired), c.fired);
  }
}

// Returns the events of one topic from a single drain, in arrival order; those of other topics are
// left out of the result.
std::vector<std::pair<std::string, Json>> events_named(ModuleHarness& h, const std::string& topic) {
  std::vector<std::pair<std::string, Json>> out;
  for (auto& e : h.events())
    if (e.first == topic) out.push_back(std::move(e));
  return out;
}

Json interval(std::uint64_t ms) { return {{"kind", "interval"}, {"ms", ms}}; }

// The listener drains until 100 ms pass without an event, so the periods
// here are longer than that.
TEST(SchedulerModule, RegisteredTimersPublishTheirEventUntilUnregistered) {
  ModuleHarness h({scheduler_factory()});
  Json reply = h.call("corvane.core.scheduler.register",
                      {{"id", "x"}, {"target_event", "t.x"}, {"at", interval(150)}, {"payload", {{"a", 1}}}});
  EXPECT_EQ(reply["id"], "x");
  EXPECT_GT(reply["registered_at_unix_ms"].get<std::int64_t>(), 0);
  // Registering again replaces the timer and its row.
  h.call("corvane.core.scheduler.register",
         {{"id", "x"}, {"target_event", "t.x"}, {"at", interval(150)}, {"payload", {{"a", 1}}}});

  std::vector<std::pair<std::string, Json>> seen;
  // With a 150 ms period the 100 ms quiet gap usually ends a drain after one event at most, so
  // several drains are joined to get three.
  while (seen.size() < 3) {
    auto got = events_named(h, "t.x");
    seen.insert(seen.end(), got.begin(), got.end());
  }
  for (const auto& [topic, payload] : seen) {
    EXPECT_EQ(payload["id"], "x");
    EXPECT_EQ(payload["payload"], Json({{"a", 1}}));
    EXPECT_GT(payload["fired_at_unix_ms"].get<std::int64_t>(), 0);
  }

  EXPECT_EQ(h.call("corvane.core.scheduler.unregister", {{"id", "x"}}), Json({{"removed", true}}));
  (void)h.events();  // a firing already under way may still arrive
  // The two drains together last at least 200 ms, longer than the 150 ms period, so a timer still
  // running would show up here. That includes the first one, had the second registration not
  // replaced it.
  EXPECT_TRUE(events_named(h, "t.x").empty());

  h.call("corvane.core.scheduler.register", {{"id", "y"}, {"target_event", "t.y"}, {"at", interval(150)}});
  std::vector<std::pair<std::string, Json>> y;
  while (y.empty()) y = events_named(h, "t.y");
  // Without a payload the key is absent from the event, not null.
  EXPECT_EQ(y.front().second.size(), 2u);
  EXPECT_FALSE(y.front().second.contains("payload"));
  h.call("corvane.core.scheduler.unregister", {{"id", "y"}});

  // Removing an unknown id is a normal reply, not an error, while an id of the wrong type is
  // reported as missing.
  EXPECT_EQ(h.call("corvane.core.scheduler.unregister", {{"id", "never"}}), Json({{"removed", false}}));
  EXPECT_THAT(h.error_of("corvane.core.scheduler.unregister", {{"id", 5}}), HasSubstr("invalid params: missing id"));
  EXPECT_THAT(h.error_of("corvane.core.scheduler.register", {{"id", "bad"}, {"target_event", "t"}}),
              HasSubstr("invalid params: register: missing field `at`"));
  EXPECT_THAT(h.error_of("corvane.core.scheduler.stop"), HasSubstr("corvane.core.scheduler.stop"));
}

TEST(SchedulerModule, RegistrationsAreStoredOnePerIdAndListed) {
  ModuleHarness h({scheduler_factory()});
  // One hour, so these interval timers do not come due during the test.
  const Json long_interval = interval(3'600'000);
  h.call("corvane.core.scheduler.register",
         {{"id", "a"}, {"target_event", "t"}, {"at", long_interval}, {"payload", 5}});
  h.call("corvane.core.scheduler.register",
         {{"id", "a"}, {"target_event", "t2"}, {"at", {{"kind", "minute_aligned"}, {"second", 120}}}});
  h.call("corvane.core.scheduler.register",
         {{"id", "b"}, {"target_event", "t"}, {"at", long_interval}, {"payload", Json::array({1, "x"})}});
  auto rows = h.sql(
      "SELECT id, target_event, kind, kind_data, payload FROM corvane_core_scheduler__registrations "
      "ORDER BY id");
  ASSERT_EQ(rows.size(), 2u);
  // The second registration replaces the whole row: the earlier payload of 5 must be gone, not
  // carried over. The second is stored as given, 120, without being held to 59.
  EXPECT_EQ(rows[0], Json({{"id", "a"},
                           {"target_event", "t2"},
                           {"kind", "minute_aligned"},
                           {"kind_data", R"({"second":120})"},
                           {"payload", nullptr}}));
  // The payload column holds JSON text, so it compares with a string here and with a parsed array
  // in the list below.
  EXPECT_EQ(rows[1]["payload"], R"([1,"x"])");
  Json list = h.call("corvane.core.scheduler.list");
  ASSERT_EQ(list.size(), 2u);
  for (const Json& reg : list) {
    if (reg["id"] == "a") {
      EXPECT_FALSE(reg.contains("payload"));
    } else {
      EXPECT_EQ(reg["payload"], Json::array({1, "x"}));
    }
  }
  // Written straight to the table to get past the request reader. The list still shows the row,
  // with the empty kind_data read as 0 ms and the unparsable payload dropped.
  h.exec("INSERT INTO corvane_core_scheduler__registrations VALUES ('c', 't', 'interval', '{}', 'not json', '0')");
  list = h.call("corvane.core.scheduler.list");
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[2], Json({{"id", "c"}, {"target_event", "t"}, {"at", interval(0)}}));
  // An unknown kind is not skipped: this one row makes the whole list request fail.
  h.exec("INSERT INTO corvane_core_scheduler__registrations VALUES ('d', 't', 'weekly', '{}', NULL, '0')");
  EXPECT_THAT(h.error_of("corvane.core.scheduler.list"), HasSubstr("unknown schedule kind: weekly"));
}

// Creates the table and one row in the database file before the module loads. The row text is
// pasted into the SQL as it stands, so it must be a complete parenthesised tuple with its six
// values in column order.
void stored_registration(const std::filesystem::path& db, const char* row) {
  sqlite3* c = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &c), SQLITE_OK);
  const std::string sql =
      "CREATE TABLE corvane_core_scheduler__registrations (id TEXT PRIMARY KEY, target_event TEXT NOT NULL, kind "
      "TEXT NOT NULL, kind_data TEXT NOT NULL, payload TEXT, created_at TEXT NOT NULL); INSERT INTO "
      "corvane_core_scheduler__registrations VALUES " +
      std::string(row);
  ASSERT_EQ(sqlite3_exec(c, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(c);
}

TEST(SchedulerModule, StoredRegistrationsAreReplayedAtLoad) {
  ModuleHarness h({scheduler_factory()}, [](const std::filesystem::path& db) {
    stored_registration(db, R"(('kept', 'replayed', 'interval', '{"ms":150}', '{"n":1}', '0'))");
  });
  // No register call is made in this test, so an event on this topic can only come from the stored
  // row.
  std::vector<std::pair<std::string, Json>> seen;
  while (seen.empty()) seen = events_named(h, "replayed");
  EXPECT_EQ(seen.front().second["payload"], Json({{"n", 1}}));
}

TEST(SchedulerModule, AnUnreadableStoredRowFailsTheLoad) {
  // The load happens while the harness is being constructed, so the failure surfaces as an
  // exception from its constructor.
  EXPECT_THROW(ModuleHarness(
                   {scheduler_factory()},
                   [](const std::filesystem::path& db) {
    stored_registration(db, R"(('bad', 't', 'Interval', '{}', NULL, '0'))");
                   }),
               std::runtime_error);
}

TEST(SchedulerModule, BeforeLoadEveryRequestFails) {
  core::async::Runtime rt(1);
  SchedulerModule module;
  // A topic that works after loading is used, so the error comes from the missing context and not
  // from an unknown request.
  auto reply = rt.block_on(module.handle_request({"corvane.core.scheduler.list", "unknown", "1", Json::object()}));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().to_string(), "internal error: scheduler ctx not initialized");
  rt.stop();
}

}  // namespace
