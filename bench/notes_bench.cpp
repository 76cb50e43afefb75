// The notes module's heaviest read, "corvane.notes.list", through the real
// bus and manager over 1,000 to 40,000 notes of about 2 KB each, its reply as
// the page's call gets the text (the per_note column stays flat while the
// read is linear in the count), beside the same rows stepped through on the
// raw connection, every column's bytes touched (the floor), which shows
// whether growth faster than the count starts in the rows themselves; and
// the plain text of 1 KB, 100 KB and 1 MB of note HTML. The list is timed
// both straight after another list and after a save. A one-row query,
// asked for again and again on the database handle (as another module's
// call would be) while the bus lists every note, shows how long a short read
// waits behind the whole-table list. The CPU column of the lists is the whole
// process's (every thread), steadier than wall time on a busy machine.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "fixture.h"
#include "core/qiv/module_qiv.h"
#include "modules/notes/module.h"
#include "modules/notes/store.h"

namespace {

using corvane::bench::note_html;

using namespace corvane::core;
namespace notes = corvane::modules::notes;

struct Daemon : corvane::bench::BenchDaemon {
  explicit Daemon(int count) : BenchDaemon("notes", {notes::notes_factory()}) {
    Json list = Json::array();
    for (int i = 0; i < count; ++i) {
      list.push_back({{"id", std::to_string(i)},
                      {"title", "Note " + std::to_string(i)},
                      {"content", note_html(i)},
                      {"folderId", i % 3 == 0 ? Json("work") : Json(nullptr)},
                      {"createdAt", "2025-01-01T00:00:00.000Z"},
                      {"updatedAt", "2025-01-01T00:00:" + std::to_string(10 + i % 50) + ".000Z"}});
    }
    Json params = {{"json", {{"state", {{"notes", std::move(list)}}}}}};
    auto imported =
        rt.block_on(bus->request("corvane.notes.import_from_localstorage", std::move(params), kCommandRequestTimeout));
    if (!imported) throw std::runtime_error(imported.error().to_string());
  }
};

// Lists every note through the bus, each iteration; with `save_between`,
// one note's content is saved through the bus before each list (not timed):
// the list a user gets after editing, when the pages and blocks the last
// list left behind are no longer all current.
void list_through_bus(benchmark::State& state, bool save_between) {
  Daemon d(static_cast<int>(state.range(0)));
  std::size_t bytes = 0;
  int saves = 0;
  double first_ms = 0;
  for (auto _ : state) {
    const auto started = std::chrono::steady_clock::now();
    if (save_between) {
      state.PauseTiming();
      Json patch = {{"id", "0"}, {"patch", {{"content", note_html(++saves)}}}};
      if (!d.rt.block_on(d.bus->request("corvane.notes.update", std::move(patch), kCommandRequestTimeout))) {
        state.SkipWithError("save failed");
        break;
      }
      state.ResumeTiming();
    }
    const std::string reply = corvane::bench::page_reply(d.rt, d.bus, "corvane.notes.list", Json::object());
    if (reply.empty() || reply.front() != '[') {
      state.SkipWithError("list failed");
      break;
    }
    if (bytes == 0)
      first_ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
    bytes = reply.size();
  }
  state.counters["notes"] = static_cast<double>(state.range(0));
  // The program's first list has no last list's size to reserve, as the page's one list after a start.
  state.counters["first_list_ms"] = first_ms;
  state.counters["reply_bytes"] = static_cast<double>(bytes);
  state.counters["per_note"] =
      benchmark::Counter(static_cast<double>(state.iterations()) * static_cast<double>(state.range(0)),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void BM_NotesListThroughBus(benchmark::State& state) { list_through_bus(state, false); }
BENCHMARK(BM_NotesListThroughBus)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(10000)
    ->Arg(20000)
    ->Arg(40000)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void BM_NotesListRowsFloor(benchmark::State& state) {
  Daemon d(static_cast<int>(state.range(0)));
  for (auto _ : state)
    benchmark::DoNotOptimize(
        corvane::bench::step_rows(d.rt, *d.qiv, "SELECT * FROM corvane_notes__notes ORDER BY updated_at DESC"));
}
BENCHMARK(BM_NotesListRowsFloor)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(10000)
    ->Arg(20000)
    ->Arg(40000)
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

void BM_NotesListThroughBusAfterSave(benchmark::State& state) { list_through_bus(state, true); }
BENCHMARK(BM_NotesListThroughBusAfterSave)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(10000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Each iteration is one list of every note through the bus, started from a
// task of its own; meanwhile this thread queries one note's title after
// another and notes how long each query took. (Through the bus the query
// would wait behind the list in the notes module's own queue of requests.)
// A query is counted while the list is still running when it was asked for.
void BM_OneRowQueryBesideNotesList(benchmark::State& state) {
  Daemon d(static_cast<int>(state.range(0)));
  const ModuleQiv notes_db(notes::kModuleId, d.qiv);
  using Clock = std::chrono::steady_clock;
  double longest_ms = 0, total_ms = 0;
  std::int64_t reads = 0;
  int id = 0;
  for (auto _ : state) {
    std::atomic<bool> listed{false}, list_failed{false};
    auto list = [](std::shared_ptr<Bus> bus, std::atomic<bool>& done,
                   std::atomic<bool>& failed) -> asio::awaitable<void> {
      auto reply = co_await bus->request("corvane.notes.list", Json::object(), kCommandRequestTimeout);
      failed.store(!reply || !reply->is_array());
      done.store(true);
    };
    d.rt.spawn(list(d.bus, listed, list_failed));
    while (!listed.load()) {
      SqlParams params{Json(std::to_string(id++ % state.range(0)))};
      const auto asked = Clock::now();
      auto row = d.rt.block_on(
          notes_db.query(notes::kNotesTable, "SELECT id, title FROM {table} WHERE id = ?1", std::move(params)));
      const double ms = std::chrono::duration<double, std::milli>(Clock::now() - asked).count();
      if (!row || row->size() != 1) {
        state.SkipWithError("query failed");
        break;
      }
      longest_ms = std::max(longest_ms, ms);
      total_ms += ms;
      ++reads;
    }
    while (!listed.load()) std::this_thread::yield();
    if (list_failed.load()) {
      state.SkipWithError("list failed");
      break;
    }
  }
  state.counters["query_longest_ms"] = longest_ms;
  state.counters["query_mean_ms"] = reads ? total_ms / static_cast<double>(reads) : 0;
  state.counters["queries_per_list"] = static_cast<double>(reads) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_OneRowQueryBesideNotesList)->Arg(10000)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HtmlToPlainText(benchmark::State& state) {
  std::string html;
  while (html.size() < static_cast<std::size_t>(state.range(0))) html += note_html(static_cast<int>(html.size()));
  html.resize(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(notes::store::html_to_plain_text(html));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_HtmlToPlainText)->Arg(1 << 10)->Arg(100 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

// The case a scan that looks for ">" anew at every "<" would take quadratic time on.
void BM_HtmlToPlainTextUnclosed(benchmark::State& state) {
  const std::string html(static_cast<std::size_t>(state.range(0)), '<');
  for (auto _ : state) benchmark::DoNotOptimize(notes::store::html_to_plain_text(html));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_HtmlToPlainTextUnclosed)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

}  // namespace
