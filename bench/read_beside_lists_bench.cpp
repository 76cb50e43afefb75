// A one-row read through the real bus, manager and modules on a database
// file ("corvane.todo.get" of one of 10,000 tasks), asked for again and again
// while another module lists everything it holds, as a second window does:
// 2,000 diary entries of about 2 KB and one of 200 KB, 2,000 notes of about
// 2 KB, 2,000 goals. The idle row is the floor: the same read with nothing
// beside it. A read is counted while the list is still running when it was
// asked for. Most reads fall in the part of the list that no longer reads
// the database, so the figure is read_wait_ms: the longest read of each
// list, averaged over the lists (of each 100 ms of reads for the idle row,
// about as long as a list takes); list_ms is the list's own time beside the
// reads.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "fixture.h"
#include "modules/diary/module.h"
#include "modules/goals/module.h"
#include "modules/notes/module.h"
#include "modules/todo/module.h"

namespace {

using namespace corvane::core;
using Clock = std::chrono::steady_clock;

constexpr int kTasks = 10000, kEntries = 2000, kNotes = 2000, kGoals = 2000;

// About `bytes` of the HTML the editor writes.
std::string html_of(int i, std::size_t bytes) {
  std::string html = "<h2>Day " + std::to_string(i) + "</h2>";
  while (html.size() < bytes)
    html += "<p>Some <strong>bold</strong> words, a <mark>mark</mark> and plain text to fill the line.</p>";
  return html;
}

struct Daemon : corvane::bench::BenchDaemon {
  Daemon()
      : BenchDaemon("read-beside",
                    {corvane::modules::todo::todo_factory(), corvane::modules::diary::diary_factory(),
                     corvane::modules::notes::notes_factory(), corvane::modules::goals::goals_factory()}) {
    fill();
  }

  void fill() {
    auto done = rt.block_on(qiv->with_connection([](Connection& c) -> std::expected<void, SqliteError> {
      if (auto r = c.exec("BEGIN"); !r) return r;
      for (int i = 0; i < kTasks; ++i) {
        if (auto r = c.execute("INSERT INTO corvane_todo__tasks (id, title, priority, date, sort_index) VALUES (?1, "
                               "?2, 'medium', '2026-03-01', ?3)",
                               {"task-" + std::to_string(i), "Task number " + std::to_string(i), i});
            !r)
          return std::unexpected(r.error());
      }
      for (int i = 0; i < kEntries; ++i) {
        char date[16];
        std::snprintf(date, sizeof date, "%04d-%02d-%02d", 2020 + i / 336, 1 + i / 28 % 12, 1 + i % 28);
        if (auto r = c.execute("INSERT INTO corvane_diary__entries (id, date, content) VALUES (?1, ?2, ?3)",
                               {"entry-" + std::to_string(i), date, html_of(i, i == 0 ? 200 << 10 : 2000)});
            !r)
          return std::unexpected(r.error());
      }
      for (int i = 0; i < kNotes; ++i) {
        if (auto r = c.execute("INSERT INTO corvane_notes__notes (id, title, content, created_at, updated_at) VALUES "
                               "(?1, ?2, ?3, ?4, ?4)",
                               {"note-" + std::to_string(i), "Note " + std::to_string(i), html_of(i, 2000),
                                "2026-01-01T00:00:00.000Z"});
            !r)
          return std::unexpected(r.error());
      }
      for (int i = 0; i < kGoals; ++i) {
        if (auto r = c.execute("INSERT INTO corvane_goals__goals (id, title, target_date, start_date, note, color, "
                               "completed, created_at) VALUES (?1, ?2, '2027-01-01', '2026-01-01', ?3, '#aa8844', ?4, "
                               "1767225600000)",
                               {"goal-" + std::to_string(i), "Goal " + std::to_string(i),
                                "A note on why the goal matters, a line or two long.", i % 4 == 0 ? 1 : 0});
            !r)
          return std::unexpected(r.error());
      }
      return c.exec("COMMIT");
    }));
    if (!done) throw std::runtime_error("fill: " + done.error().message);
  }
};

Daemon& daemon() {
  static Daemon d;
  return d;
}

// The lists beside which the read is timed; "" reads with nothing beside it.
const char* const kLists[] = {"", "corvane.diary.list", "corvane.notes.list", "corvane.goals.list"};

// Each iteration is one list through the bus, from a task of its own (none
// for the idle row, which reads for 100 ms); meanwhile this
// thread reads one task after another through the bus.
void BM_OneRowReadBesideList(benchmark::State& state) {
  auto& d = daemon();
  const std::string list_method = kLists[state.range(0)];
  std::vector<double> reads_ms;
  double list_ms = 0, longest_sum = 0;
  int id = 0;
  const auto read_one = [&] {
    Json params = {{"id", "task-" + std::to_string(id++ % kTasks)}};
    const auto asked = Clock::now();
    auto task = d.rt.block_on(d.bus->request("corvane.todo.get", std::move(params), kCommandRequestTimeout));
    if (!task || !task->is_object()) throw std::runtime_error("todo.get failed");
    return std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
  };
  for (auto _ : state) {
    const std::size_t first = reads_ms.size();
    const auto add_longest = [&] {
      longest_sum += reads_ms.size() > first ? *std::max_element(reads_ms.begin() + first, reads_ms.end()) : 0;
    };
    if (list_method.empty()) {
      const auto until = Clock::now() + std::chrono::milliseconds(100);
      while (Clock::now() < until) reads_ms.push_back(read_one());
      add_longest();
      continue;
    }
    std::atomic<bool> listed{false}, failed{false};
    std::atomic<double> took{0};
    auto list = [](std::shared_ptr<Bus> bus, std::string method, std::atomic<bool>& done, std::atomic<bool>& bad,
                   std::atomic<double>& ms) -> asio::awaitable<void> {
      const auto start = Clock::now();
      auto reply = co_await bus->request(method, Json::object(), kCommandRequestTimeout);
      ms.store(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
      bad.store(!reply || !reply->is_array());
      done.store(true);
    };
    d.rt.spawn(list(d.bus, list_method, listed, failed, took));
    while (!listed.load()) reads_ms.push_back(read_one());
    if (failed.load()) {
      state.SkipWithError("list failed");
      break;
    }
    list_ms += took.load();
    add_longest();
  }
  std::sort(reads_ms.begin(), reads_ms.end());
  const auto at = [&](double q) {
    return reads_ms.empty() ? 0.0 : reads_ms[static_cast<std::size_t>(q * static_cast<double>(reads_ms.size() - 1))];
  };
  double sum = 0;
  for (double ms : reads_ms) sum += ms;
  state.SetLabel(list_method.empty() ? "idle" : list_method);
  state.counters["read_wait_ms"] = longest_sum / static_cast<double>(state.iterations());
  state.counters["read_mean_ms"] = reads_ms.empty() ? 0 : sum / static_cast<double>(reads_ms.size());
  state.counters["read_p90_ms"] = at(0.9);
  state.counters["read_longest_ms"] = at(1.0);
  state.counters["reads"] = static_cast<double>(reads_ms.size());
  state.counters["list_ms"] = list_ms / static_cast<double>(state.iterations());
}
BENCHMARK(BM_OneRowReadBesideList)->DenseRange(0, 3)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace
