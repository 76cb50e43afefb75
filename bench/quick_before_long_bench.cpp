// A module's quick answer asked for just before the same module's long read,
// as a window that opens one item while another lists them all does: the
// notes module's "corvane.notes.get" of one note with "corvane.notes.list"
// behind it (the list reads on the program's connection), and the diary's
// "corvane.diary.get" of one day with "corvane.diary.list" behind it (the
// list reads on a reading connection, in place when it is idle). A module
// answers one request after the other, so the quick one is answered first;
// quick_ms is how long its caller waits for that answer. The alone rows are
// the floor (the same read with nothing behind it); the aim is at most 2 ms
// behind any list, printed as aim_ms. list_ms is the list's own time. The
// small rows hold 2,000 items of about 2 KB (a list of about 4 MB), the
// large ones 20,000 (about 40 MB).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/log.h"
#include "fixture.h"
#include "modules/diary/module.h"
#include "modules/notes/module.h"

namespace {

using corvane::bench::note_html;

using namespace corvane::core;
using Clock = std::chrono::steady_clock;

constexpr double kAimMs = 2.0;

struct Daemon : corvane::bench::BenchDaemon {
  explicit Daemon(int count)
      : BenchDaemon("quick-before-long",
                    {corvane::modules::notes::notes_factory(), corvane::modules::diary::diary_factory()}) {
    Json list = Json::array();
    for (int i = 0; i < count; ++i) {
      list.push_back({{"id", std::to_string(i)},
                      {"title", "Note " + std::to_string(i)},
                      {"content", note_html(i)},
                      {"folderId", nullptr},
                      {"createdAt", "2025-01-01T00:00:00.000Z"},
                      {"updatedAt", "2025-01-01T00:00:00.000Z"}});
    }
    call("corvane.notes.import_from_localstorage", {{"json", {{"state", {{"notes", std::move(list)}}}}}});
    auto filled = rt.block_on(qiv->with_connection([count](Connection& c) -> std::expected<void, SqliteError> {
      if (auto r = c.exec("BEGIN"); !r) return r;
      for (int i = 0; i < count; ++i) {
        if (auto r = c.execute("INSERT INTO corvane_diary__entries (id, date, content) VALUES (?1, ?2, ?3)",
                               {"entry-" + std::to_string(i), day(i), note_html(i)});
            !r)
          return std::unexpected(r.error());
      }
      return c.exec("COMMIT");
    }));
    if (!filled) throw std::runtime_error("fill: " + filled.error().message);
  }

  // A distinct day for each entry.
  static std::string day(int i) {
    char date[16];
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", 2000 + i / 336, 1 + i / 28 % 12, 1 + i % 28);
    return date;
  }
};

// The daemons stay for the whole run and shut down at the program's exit.
// Their shutdown logs, so the log registry is made before them: statics are
// taken down in the reverse order of their making, and a registry made
// after them (at the first daemon's start) was gone before their shutdown.
Daemon& daemon_of(int count) {
  static const auto logs = spdlog::default_logger();
  static std::map<int, std::unique_ptr<Daemon>> daemons;
  auto& d = daemons[count];
  if (!d) d = std::make_unique<Daemon>(count);
  return *d;
}

struct Waits {
  double quick_ms = 0;
  double list_ms = 0;
};

struct Pair {
  const char* quick;
  const char* list;
};
const Pair kPairs[] = {{"corvane.notes.get", "corvane.notes.list"}, {"corvane.diary.get", "corvane.diary.list"}};

asio::awaitable<Waits> quick_then_list(std::shared_ptr<Bus> bus, Pair pair, bool with_list) {
  using Ms = std::chrono::duration<double, std::milli>;
  // Built before the co_await: g++ 12 mishandles a braced temporary inside one.
  Json which = Json::object();
  if (std::string(pair.quick) == "corvane.notes.get") {
    which["id"] = "7";
  } else {
    which["date"] = Daemon::day(7);
  }
  const auto asked = Clock::now();
  auto quick = co_await bus->send_request(pair.quick, std::move(which), kCommandRequestTimeout);
  if (!quick) throw std::runtime_error(quick.error().to_string());
  std::optional<PendingReply> list;
  if (with_list) {
    auto sent = co_await bus->send_request(pair.list, Json::object(), kCommandRequestTimeout);
    if (!sent) throw std::runtime_error(sent.error().to_string());
    list.emplace(std::move(*sent));
  }
  auto item = co_await quick->wait_answer();
  Waits waits;
  waits.quick_ms = Ms(Clock::now() - asked).count();
  if (!item) throw std::runtime_error(item.error().to_string());
  if (list) {
    auto all = co_await list->wait_answer();
    waits.list_ms = Ms(Clock::now() - asked).count();
    if (!all) throw std::runtime_error(all.error().to_string());
  }
  co_return waits;
}

// Arguments: the module (0 notes, 1 diary), the items held, and whether the
// list goes behind the quick read.
void BM_QuickAnswerBeforeLongRead(benchmark::State& state) {
  const Pair pair = kPairs[state.range(0)];
  auto& d = daemon_of(static_cast<int>(state.range(1)));
  const bool with_list = state.range(2) != 0;
  // Once untimed: the first read opens the reading connection and fills
  // the page cache.
  (void)d.rt.block_on(quick_then_list(d.bus, pair, with_list));
  double quick = 0, list = 0;
  std::vector<double> waits;
  for (auto _ : state) {
    const Waits w = d.rt.block_on(quick_then_list(d.bus, pair, with_list));
    quick += w.quick_ms;
    waits.push_back(w.quick_ms);
    list += w.list_ms;
  }
  std::sort(waits.begin(), waits.end());
  const double longest = waits.empty() ? 0 : waits.back();
  state.counters["quick_p90_ms"] = waits.empty() ? 0 : waits[waits.size() * 9 / 10];
  const auto n = static_cast<double>(state.iterations());
  state.SetLabel(std::string(pair.quick) + (with_list ? " behind " + std::string(pair.list) : " alone"));
  state.counters["quick_ms"] = quick / n;
  state.counters["quick_longest_ms"] = longest;
  state.counters["list_ms"] = list / n;
  state.counters["aim_ms"] = kAimMs;
}
BENCHMARK(BM_QuickAnswerBeforeLongRead)
    ->ArgsProduct({{0, 1}, {2000}, {0, 1}})
    ->Args({0, 20000, 1})
    ->Args({1, 20000, 1})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(30);

}  // namespace
