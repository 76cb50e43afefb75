// The month query and the task list through the real bus, manager and
// modules on a database file, at 1,000 and 10,000 tasks (a tenth of them
// repeating weekly), each reply as the page's call gets its text. The
// calendar asks the todo module day by day, so the month figure is the cost
// of one day's query times the month's length. The second argument 1
// toggles a task through the module before each read (not timed), so every
// read follows one of the module's own writes; the list's 2 changes a row
// underneath instead, so every list reads all the rows again. The list's
// floor is the same rows stepped through on the raw connection, every
// column's bytes touched. A create at 1,000 and 20,000 tasks, beside the
// same row's insert alone through the module's database handle, shows
// whether a create costs more as the table grows. The CPU column is the
// whole process's (every thread), steadier than wall time on a busy
// machine.
#include <benchmark/benchmark.h>

#include <random>
#include <string>

#include "fixture.h"
#include "core/qiv/module_qiv.h"
#include "modules/calendar/module.h"
#include "modules/todo/module.h"

namespace {

using namespace corvane::core;

struct TodoFixture : corvane::bench::BenchDaemon {
  explicit TodoFixture(int tasks)
      : BenchDaemon("todo", {corvane::modules::todo::todo_factory(), corvane::modules::calendar::calendar_factory()}) {
    fill(tasks);
  }

  // Tasks spread over two years; every tenth a weekly schedule.
  void fill(int tasks) {
    std::mt19937 rng(7);
    std::string sql =
        "INSERT INTO corvane_todo__tasks (id, title, completed, priority, date, description, task_type, "
        "start_time, recurrence_json, sort_index) VALUES ";
    for (int i = 0; i < tasks; ++i) {
      char date[16];
      std::snprintf(date, sizeof date, "%04d-%02d-%02d", 2025 + static_cast<int>(rng() % 2),
                    1 + static_cast<int>(rng() % 12), 1 + static_cast<int>(rng() % 28));
      const bool weekly = i % 10 == 0;
      sql += (i ? "," : "") + std::string("('task-") + std::to_string(i) + "', 'Task number " + std::to_string(i) +
             "', 0, 'medium', '" + date + "', 'A short description of the task', " +
             (weekly ? "'schedule', '09:00', '{\"pattern\":\"weekly\"}'" : "'todo', NULL, NULL") + ", " +
             std::to_string(i) + ")";
    }
    auto done = rt.block_on(qiv->with_connection([&](Connection& c) { return c.exec(sql); }));
    if (!done) throw std::runtime_error("fill");
  }
};

// A task as the page's add field sends it, on one of a month's days.
Json new_task(int i) {
  char date[16];
  std::snprintf(date, sizeof date, "2025-06-%02d", 1 + i % 28);
  return Json{{"id", "new-" + std::to_string(i)},
              {"title", "A new task " + std::to_string(i)},
              {"completed", false},
              {"priority", "medium"},
              {"date", date}};
}

// One task toggled back and forth (1), a write through the module, or one
// row changed underneath on the program's connection as a restore changes
// them (2), which leaves nothing kept to answer from; kept out of the
// timing.
void write_between(benchmark::State& state, TodoFixture& f) {
  if (state.range(1) == 0) return;
  state.PauseTiming();
  if (state.range(1) == 1) {
    f.call("corvane.todo.toggle", Json{{"id", "task-1"}});
  } else {
    auto done = f.rt.block_on(f.qiv->with_connection([](Connection& c) {
      return c.exec("UPDATE corvane_todo__tasks SET completed = 1 - completed WHERE id = 'task-1'");
    }));
    if (!done) throw std::runtime_error("write underneath");
  }
  state.ResumeTiming();
}

void BM_MonthQueryThroughTheBus(benchmark::State& state) {
  TodoFixture f(static_cast<int>(state.range(0)));
  std::size_t days = 0, bytes = 0;
  for (auto _ : state) {
    write_between(state, f);
    auto month = f.call("corvane.calendar.list_for_month", Json{{"year", 2025}, {"month", 6}});
    days = month.size();
    bytes = month.dump().size();
  }
  state.counters["tasks"] = static_cast<double>(state.range(0));
  state.counters["days"] = static_cast<double>(days);
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_MonthQueryThroughTheBus)
    ->ArgsProduct({{1000, 10000}, {0, 1}})
    ->ArgNames({"tasks", "write"})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void BM_TaskListThroughTheBus(benchmark::State& state) {
  TodoFixture f(static_cast<int>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    write_between(state, f);
    bytes = f.page_call("corvane.todo.list", Json::object()).size();
  }
  state.counters["tasks"] = static_cast<double>(state.range(0));
  state.counters["reply_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_TaskListThroughTheBus)
    ->ArgsProduct({{1000, 10000}, {0, 1, 2}})
    ->ArgNames({"tasks", "write"})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void BM_TaskListRowsFloor(benchmark::State& state) {
  TodoFixture f(static_cast<int>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(
        corvane::bench::step_rows(f.rt, *f.qiv, "SELECT * FROM corvane_todo__tasks ORDER BY date, sort_index"));
  state.counters["tasks"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_TaskListRowsFloor)
    ->Arg(1000)
    ->Arg(10000)
    ->ArgName("tasks")
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

// After a list, so the module keeps one as the page's reads leave it.
void BM_TaskCreateThroughTheBus(benchmark::State& state) {
  TodoFixture f(static_cast<int>(state.range(0)));
  f.page_call("corvane.todo.list", Json::object());
  int i = 0;
  for (auto _ : state) f.page_call("corvane.todo.create", new_task(i++));
  state.counters["tasks"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_TaskCreateThroughTheBus)
    ->Arg(1000)
    ->Arg(20000)
    ->ArgName("tasks")
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void BM_TaskRowInsertFloor(benchmark::State& state) {
  TodoFixture f(static_cast<int>(state.range(0)));
  const ModuleQiv tasks("corvane.todo", f.qiv);
  int i = 0;
  for (auto _ : state) {
    const Json t = new_task(i++);
    SqlParams params{t["id"], t["title"], Json(0), t["priority"], t["date"], Json(i)};
    auto done = f.rt.block_on(tasks.execute(
        "tasks",
        "INSERT INTO {table} (id, title, completed, priority, date, sort_index) VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
        std::move(params)));
    if (!done) throw std::runtime_error(done.error().to_string());
  }
  state.counters["tasks"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_TaskRowInsertFloor)
    ->Arg(1000)
    ->Arg(20000)
    ->ArgName("tasks")
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace
