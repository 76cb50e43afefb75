// The bus against its own primitives: a request round trip to a trivial
// module beside a bare ping-pong over the same inbox and one-shot channels on
// the same runtime (the floor), a publish to eight subscribers, and the
// thread wake-ups of one call made the way the shell makes a page's call.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>
#include <thread>

#include "core/async/inbox.h"
#include "core/async/oneshot.h"
#include "core/async/runtime.h"
#include "core/bus/bus.h"
#include "core/manager/module_manager.h"

namespace {

using namespace corvane::core;
using Clock = std::chrono::steady_clock;

class Trivial : public Module {
 public:
  explicit Trivial(std::string id, std::vector<std::string> subs = {}) : id_(std::move(id)), subs_(std::move(subs)) {}
  std::string id() const override { return id_; }
  std::string name() const override { return "Bench"; }
  std::vector<std::string> subscriptions() const override { return subs_; }
  std::vector<std::string> methods() const override { return {"ping"}; }
  const std::vector<TableSchema>& table_schemas() const override { return tables_; }
  asio::awaitable<std::expected<void, ModuleError>> on_load(ModuleContext) override {
    co_return std::expected<void, ModuleError>{};
  }
  asio::awaitable<std::expected<void, ModuleError>> handle_event(ModuleEvent) override {
    co_return std::expected<void, ModuleError>{};
  }
  asio::awaitable<std::expected<ModuleReply, ModuleError>> handle_request(ModuleRequest r) override {
    co_return ModuleReply::ok(std::move(r.id), std::move(r.params));
  }

 private:
  std::string id_;
  std::vector<std::string> subs_;
  std::vector<TableSchema> tables_;
};

// A manager on `bus` with one enabled `Trivial` module for each id, each
// subscribed to `subs`.
std::shared_ptr<ModuleManager> enabled_modules(async::Runtime& rt, std::shared_ptr<Bus> bus,
                                               const std::vector<std::string>& ids,
                                               const std::vector<std::string>& subs = {}) {
  auto manager = ModuleManager::create(rt, std::move(bus), nullptr);
  for (const auto& id : ids)
    rt.block_on(manager->register_module([id, subs] { return std::make_unique<Trivial>(id, subs); }));
  rt.block_on(manager->load_all());
  rt.block_on(manager->enable_all());
  return manager;
}

struct Ping {
  Envelope envelope;
  async::OneshotSender<Envelope> reply;
};

// The floor: what a round trip costs on the primitives alone.
asio::awaitable<void> bare_server(async::InboxReceiver<Ping> inbox) {
  while (auto p = co_await inbox.recv()) {
    auto* req = p->envelope.as_request();
    p->reply.send(Envelope::response_ok(req->id, std::move(req->params)));
  }
}

asio::awaitable<double> bare_batch(async::InboxSender<Ping>& tx, int n) {
  auto start = Clock::now();
  for (int i = 0; i < n; ++i) {
    auto [reply_tx, reply_rx] = async::make_oneshot<Envelope>();
    Ping ping{Envelope::request("bench.ping", Json(i), "id"), std::move(reply_tx)};
    co_await tx.send(std::move(ping));
    auto r = co_await reply_rx.recv();
    benchmark::DoNotOptimize(r);
  }
  co_return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

asio::awaitable<double> bus_batch(std::shared_ptr<Bus> bus, int n) {
  auto start = Clock::now();
  for (int i = 0; i < n; ++i) {
    auto r = co_await bus->request("bench.ping", Json(i), std::chrono::seconds(30));
    if (!r) throw std::runtime_error(r.error().to_string());
    benchmark::DoNotOptimize(r);
  }
  co_return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
}

void BM_BusRoundTripVsBarePingPong(benchmark::State& state) {
  async::Runtime rt(4);
  auto bus = Bus::create();
  auto manager = enabled_modules(rt, bus, {"bench"});

  auto [tx, rx] = async::make_inbox<Ping>();
  rt.spawn(bare_server(std::move(rx)));

  constexpr int kBatch = 500;
  double bare_ns = 0, bus_ns = 0;
  std::int64_t ops = 0;
  for (auto _ : state) {
    bare_ns += rt.block_on(bare_batch(tx, kBatch));
    bus_ns += rt.block_on(bus_batch(bus, kBatch));
    ops += kBatch;
  }
  state.counters["bare_ns"] = bare_ns / static_cast<double>(ops);
  state.counters["bus_ns"] = bus_ns / static_cast<double>(ops);
  state.counters["ratio"] = bus_ns / bare_ns;
  state.counters["aim_ratio"] = 1.5;
  { auto drop = std::move(tx); }
  rt.block_on(manager->shutdown());
}
BENCHMARK(BM_BusRoundTripVsBarePingPong)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_PublishToEightSubscribers(benchmark::State& state) {
  async::Runtime rt(4);
  auto bus = Bus::create();
  std::vector<std::string> ids;
  for (int i = 0; i < 8; ++i) ids.push_back("bench.sub" + std::to_string(i));
  auto manager = enabled_modules(rt, bus, ids, {"bench.*"});

  constexpr int kBatch = 500;
  double ns = 0;
  std::int64_t ops = 0;
  for (auto _ : state) {
    ns += rt.block_on([](std::shared_ptr<Bus> bus) -> asio::awaitable<double> {
      auto start = Clock::now();
      for (int i = 0; i < kBatch; ++i) {
        Json payload(i);
        co_await bus->publish("bench.tick", std::move(payload));
      }
      co_return std::chrono::duration<double, std::nano>(Clock::now() - start).count();
    }(bus));
    ops += kBatch;
  }
  state.counters["publish_ns"] = ns / static_cast<double>(ops);
  rt.block_on(manager->shutdown());
}
BENCHMARK(BM_PublishToEightSubscribers)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// How often the process's threads other than the calling one were put on a
// processor so far.
std::uint64_t other_threads_runs() {
  std::uint64_t runs = 0;
  const std::string self = std::to_string(::gettid());
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (task.path().filename() == self) continue;
    std::ifstream stat(task.path() / "schedstat");
    std::uint64_t on_cpu = 0, waited = 0, slices = 0;
    if (stat >> on_cpu >> waited >> slices) runs += slices;
  }
  return runs;
}

asio::awaitable<void> await_reply(PendingReply pending, std::promise<void>* answered) {
  auto answer = co_await pending.wait_answer();
  benchmark::DoNotOptimize(answer);
  answered->set_value();
}

// A page's call as the shell makes it: from a thread that is no worker (the
// main thread), a task puts the request into the module's inbox and a task
// of its own awaits the reply, which goes back to the calling thread. The
// calls come a few milliseconds apart, so the workers are idle in between,
// as they are between a page's reads at idle. The figure is the wake-ups of
// the runtime's threads per call; the floor is one, the calling thread's
// hand-over to a worker.
void BM_IdleCallWakeUps(benchmark::State& state) {
  async::Runtime rt(8);
  auto bus = Bus::create();
  auto manager = enabled_modules(rt, bus, {"bench"});

  std::uint64_t runs = 0, calls = 0;
  for (auto _ : state) {
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    const auto before = other_threads_runs();
    std::promise<void> answered;
    auto done = answered.get_future();
    rt.spawn([](std::shared_ptr<Bus> bus, async::Runtime* rt, std::promise<void>* answered) -> asio::awaitable<void> {
      auto pending = co_await bus->send_request("bench.ping", Json(1), kCommandRequestTimeout);
      if (!pending) throw std::runtime_error(pending.error().to_string());
      rt->spawn(await_reply(std::move(*pending), answered));
    }(bus, &rt, &answered));
    done.wait();
    // The tasks' ends come after the answer.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    runs += other_threads_runs() - before;
    ++calls;
  }
  state.counters["wakeups_per_call"] = static_cast<double>(runs) / static_cast<double>(calls);
  rt.block_on(manager->shutdown());
}
BENCHMARK(BM_IdleCallWakeUps)->Unit(benchmark::kMillisecond)->Iterations(400);

}  // namespace
