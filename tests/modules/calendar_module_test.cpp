// The calendar's month query through the real bus and manager: against the
// real todo module, and against a stand-in todo module that fails or stalls
// on chosen days.
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "module_harness.h"
#include "modules/calendar/module.h"
#include "modules/todo/module.h"

namespace {

using corvane::core::Json;
using corvane::modules::calendar::calendar_factory;
using corvane::modules::calendar::CalendarModule;
using corvane::modules::calendar::date_text;
using corvane::modules::calendar::days_in_month;
using corvane::testing::ModuleHarness;
namespace core = corvane::core;

// Builds a task that serves both as input for "create" and as the expected answer. The extra
// fields are applied last, so they can add keys or replace a default.
Json task(const std::string& id, const std::string& date, Json extra = Json::object()) {
  Json t = {{"id", id}, {"title", id}, {"completed", false}, {"priority", "medium"}, {"date", date}};
  for (auto& [k, v] : extra.items()) t[k] = v;
  return t;
}

// The year is padded to four characters with the sign counted in, so -5 becomes "-005", and a
// longer year is not cut. For the leap years, 1900 is divisible by 100 but not by 400 and has 28
// days in February; 2000 is divisible by 400 and has 29.
TEST(CalendarDates, TextsAndMonthLengths) {
  EXPECT_EQ(date_text(2025, 3, 7), "2025-03-07");
  EXPECT_EQ(date_text(5, 1, 31), "0005-01-31");
  EXPECT_EQ(date_text(12345, 1, 1), "12345-01-01");
  EXPECT_EQ(date_text(-5, 1, 1), "-005-01-01");
  EXPECT_EQ(days_in_month(2024, 2), 29);
  EXPECT_EQ(days_in_month(1900, 2), 28);
  EXPECT_EQ(days_in_month(2000, 2), 29);
  EXPECT_EQ(days_in_month(2023, 4), 30);
  EXPECT_EQ(days_in_month(2023, 12), 31);
}

// The method name does not exist, yet the answer is about the context: that check comes before the
// method is looked up. Once loaded, an unknown name gives "method not found".
TEST(CalendarBeforeLoad, EveryRequestFailsWithTheContextText) {
  core::async::Runtime rt(1);
  CalendarModule module;
  auto reply = rt.block_on(module.handle_request({"corvane.calendar.anything", "unknown", "1", Json::object()}));
  ASSERT_FALSE(reply);
  EXPECT_EQ(reply.error().to_string(), "internal error: calendar ctx not initialized");
  rt.stop();
}

TEST(CalendarMonth, ListsTheDaysThatHaveTasks) {
  ModuleHarness h({corvane::modules::todo::todo_factory(), calendar_factory()});
  // A month without tasks is an empty object, not null and not a list of empty days.
  EXPECT_EQ(h.call("corvane.calendar.list_for_month", {{"year", 2024}, {"month", 2}}), Json::object());
  h.call("corvane.todo.create", task("third", "2024-02-03"));
  h.call("corvane.todo.create", task("twentieth", "2024-02-20"));
  h.call("corvane.todo.create", task("march", "2024-03-03"));
  // The unknown parameter is ignored. The March task stays out, and only the two February days
  // with a task become keys.
  Json month = h.call("corvane.calendar.list_for_month", {{"year", 2024}, {"month", 2}, {"extra", true}});
  ASSERT_EQ(month.size(), 2u);
  // JSON objects keep their keys sorted, and zero-padded dates sort by time as text, so the first
  // key is the earliest day.
  EXPECT_EQ(month.begin().key(), "2024-02-03");
  EXPECT_EQ(month.at("2024-02-20"), Json::array({task("twentieth", "2024-02-20")}));

  // A yearly task that started on a leap day. It shows up on 29 February 2024, but 2023 has no
  // such day and the task is not moved to the 28th.
  h.call("corvane.todo.create",
         task("leap", "2020-02-29", {{"type", "schedule"}, {"recurrence", {{"pattern", "yearly"}}}}));
  EXPECT_TRUE(h.call("corvane.calendar.list_for_month", {{"year", 2024}, {"month", 2}}).contains("2024-02-29"));
  EXPECT_EQ(h.call("corvane.calendar.list_for_month", {{"year", 2023}, {"month", 2}}), Json::object());
}

TEST(CalendarMonth, ParameterErrors) {
  ModuleHarness h({corvane::modules::todo::todo_factory(), calendar_factory()});
  struct Case {
    Json params;
    const char* message;
  };
  // The year is checked before the month, so an empty object complains about the year only. Text
  // and fractions count as missing: 3.5 is not rounded to 3. Whole numbers such as 0, 13 and -1
  // get as far as the range check, which names the value.
  const Case cases[] = {
      {Json(nullptr), "missing 'year'"},
      {Json::object(), "missing 'year'"},
      {{{"year", "2024"}, {"month", 3}}, "missing 'year'"},
      {{{"year", 2024}, {"month", "3"}}, "missing 'month'"},
      {{{"year", 2024}, {"month", 3.5}}, "missing 'month'"},
      {{{"year", 2024}, {"month", 0}}, "month 0 out of range"},
      {{{"year", 2024}, {"month", 13}}, "month 13 out of range"},
      {{{"year", 2024}, {"month", -1}}, "month -1 out of range"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(h.error_of("corvane.calendar.list_for_month", c.params),
              std::string("remote error code -32602: invalid params: ") + c.message)
        << c.params.dump();
  }
  EXPECT_EQ(h.error_of("corvane.calendar.list_for_week", Json::object()),
            "remote error code -32601: method not found: corvane.calendar.list_for_week");
}

// Stands in for the todo module: answers "list_for_date" with one task a day,
// except that it fails or stalls on the days it is told, and notes every day
// it was asked for.
class StandInTodo final : public core::Module {
 public:
  // Shared by the test and the module. The test fills in the behaviour before the harness starts
  // and reads the asked days afterwards; shared ownership keeps the script alive whichever of them
  // ends first.
  struct Script {
    std::mutex mutex;
    std::vector<std::string> asked;
    std::map<std::string, std::string> behaviour;  // date -> "fail" | "stall"
  };

  explicit StandInTodo(std::shared_ptr<Script> script) : script_(std::move(script)) {}

  // Uses the real module's id, so the calendar's requests arrive here. Do not load both in one
  // harness.
  std::string id() const override { return "corvane.todo"; }
  std::string name() const override { return "Todo"; }
  std::vector<std::string> methods() const override { return {"list_for_date"}; }
  const std::vector<core::TableSchema>& table_schemas() const override { return schemas_; }
  asio::awaitable<std::expected<void, core::ModuleError>> on_load(core::ModuleContext) override {
    co_return std::expected<void, core::ModuleError>{};
  }
  asio::awaitable<std::expected<void, core::ModuleError>> handle_event(core::ModuleEvent) override {
    co_return std::expected<void, core::ModuleError>{};
  }
  asio::awaitable<std::expected<core::ModuleReply, core::ModuleError>> handle_request(
      core::ModuleRequest request) override {
    // A request without a date is noted as an empty string. Params that are not an object would
    // throw here.
    const std::string date = request.params.value("date", "");
    // Copied out so that the lock is released before the coroutine can suspend. Held across the
    // wait, it would block the test's own access for the whole stall, and the coroutine might
    // resume on a different thread from the one that took it.
    std::string behaviour;
    {
      std::lock_guard lock(script_->mutex);
      script_->asked.push_back(date);
      if (auto it = script_->behaviour.find(date); it != script_->behaviour.end()) behaviour = it->second;
    }
    if (behaviour == "fail") co_return std::unexpected(core::ModuleError::internal("disk gone"));
    if (behaviour == "stall") {
      asio::steady_timer timer(co_await asio::this_coro::executor);
      // Longer than the five seconds named in the expected timeout text, so the calendar gives up
      // first. The module would still answer half a second later; keep this above the limit if
      // either changes.
      timer.expires_after(std::chrono::milliseconds(5500));
      co_await timer.async_wait(asio::use_awaitable);
    }
    co_return core::ModuleReply::ok(std::move(request.id), Json::array({task("t" + date, date)}));
  }

 private:
  std::shared_ptr<Script> script_;
  std::vector<core::TableSchema> schemas_;
};

// One scripted day: the name becomes the ending of the test's name, so it may hold only letters,
// digits and underscores. The message is the text after the "internal error" prefix.
struct StandInCase {
  const char* name;
  const char* day;
  const char* behaviour;
  const char* message;
};

class CalendarWithStandIn : public ::testing::TestWithParam<StandInCase> {};

// One bad day gives no partial month: the whole call fails with an internal error that names the
// day and carries its cause.
TEST_P(CalendarWithStandIn, AFailedDayFailsTheMonthAndStopsAsking) {
  const StandInCase& c = GetParam();
  auto script = std::make_shared<StandInTodo::Script>();
  // Every other day has no entry and answers normally, so the days before this one succeed.
  script->behaviour[c.day] = c.behaviour;
  ModuleHarness h({[script] { return std::make_unique<StandInTodo>(script); }, calendar_factory()});

  auto reply = h.try_call("corvane.calendar.list_for_month", {{"year", 2024}, {"month", 2}});
  ASSERT_FALSE(reply) << reply->dump();
  EXPECT_EQ(reply.error().code(), -32603);
  EXPECT_EQ(reply.error().to_string(), std::string("remote error code -32603: internal error: ") + c.message);
  std::lock_guard lock(script->mutex);
  EXPECT_EQ(script->asked.back(), c.day);  // no day after the failed one was asked for
  // The day of the month is also the number of requests. For "2024-02-03" the text from position 8
  // is "03", so three days were asked for: the 1st, the 2nd and the failing 3rd.
  EXPECT_EQ(script->asked.size(), static_cast<std::size_t>(std::stoi(std::string(c.day).substr(8))));
}

INSTANTIATE_TEST_SUITE_P(
    Days, CalendarWithStandIn,
    ::testing::Values(
        StandInCase{"failing", "2024-02-03", "fail",
                    "list_for_date 2024-02-03 failed: remote error code -32603: internal error: disk gone"},
        StandInCase{"slow", "2024-02-02", "stall", "list_for_date 2024-02-02 failed: timeout after 5s"}),
    [](const ::testing::TestParamInfo<StandInCase>& info) { return std::string(info.param.name); });

TEST(CalendarWithStandInAnswers, EveryDayOfTheMonthIsAskedInOrder) {
  auto script = std::make_shared<StandInTodo::Script>();
  ModuleHarness h({[script] { return std::make_unique<StandInTodo>(script); }, calendar_factory()});
  Json month = h.call("corvane.calendar.list_for_month", {{"year", 1900}, {"month", 2}});
  EXPECT_EQ(month.size(), 28u);
  std::lock_guard lock(script->mutex);
  ASSERT_EQ(script->asked.size(), 28u);
  EXPECT_EQ(script->asked.front(), "1900-02-01");
  EXPECT_EQ(script->asked.back(), "1900-02-28");
}

}  // namespace
