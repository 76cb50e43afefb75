// The bus against its own primitives: a request round trip to a trivial
// module beside a bare ping-pong over the same inbox and one-shot channels on
// the same runtime (the floor), and a publish to eight subscribers.
#include <benchmark/benchmark.h>

#include <chrono>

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
  auto manager = ModuleManager::create(rt, bus, nullptr);
  rt.block_on(manager->register_module([] { return std::make_unique<Trivial>("bench"); }));
  rt.block_on(manager->load_all());
  rt.block_on(manager->enable_all());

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
  { auto drop = std::move(tx); }
  rt.block_on(manager->shutdown());
}
BENCHMARK(BM_BusRoundTripVsBarePingPong)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_PublishToEightSubscribers(benchmark::State& state) {
  async::Runtime rt(4);
  auto bus = Bus::create();
  auto manager = ModuleManager::create(rt, bus, nullptr);
  for (int i = 0; i < 8; ++i) {
    std::string id = "bench.sub" + std::to_string(i);
    rt.block_on(
        manager->register_module([id] { return std::make_unique<Trivial>(id, std::vector<std::string>{"bench.*"}); }));
  }
  rt.block_on(manager->load_all());
  rt.block_on(manager->enable_all());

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

}  // namespace
