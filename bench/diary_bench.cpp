// The diary through the real bus, manager and database file: one unlock
// (an Argon2id check at the stored hash's costs, m=19456 KiB, t=2, p=1) and
// one upsert of a day's entry; beside them the bare Argon2id check.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/async/runtime.h"
#include "core/bus/bus.h"
#include "core/manager/module_manager.h"
#include "core/password/phc.h"
#include "core/qiv/qiv.h"
#include "modules/diary/module.h"

namespace {

using namespace corvane::core;
namespace fs = std::filesystem;

constexpr const char* kPassword = "a diary password";

struct DiaryFixture {
  fs::path dir;
  async::Runtime rt{4};
  std::shared_ptr<Bus> bus = Bus::create();
  std::shared_ptr<ModuleManager> manager;

  DiaryFixture() {
    std::string tmpl = (fs::temp_directory_path() / "corvane-diary-bench-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp");
    dir = tmpl;
    auto opened = rt.block_on(Qiv::open(dir));
    if (!opened) throw std::runtime_error(opened.error().to_string());
    manager = ModuleManager::create(rt, bus, *opened);
    if (!rt.block_on(manager->register_module(corvane::modules::diary::diary_factory())))
      throw std::runtime_error("register");
    if (!rt.block_on(manager->load_all()) || !rt.block_on(manager->enable_all())) throw std::runtime_error("load");
  }
  ~DiaryFixture() {
    rt.block_on(manager->shutdown());
    rt.stop();
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  Json call(const std::string& method, Json params) {
    auto r = rt.block_on(bus->request(method, std::move(params), kCommandRequestTimeout));
    if (!r) throw std::runtime_error(method + ": " + r.error().to_string());
    return *r;
  }
};

void BM_DiaryUnlockThroughTheBus(benchmark::State& state) {
  DiaryFixture f;
  f.call("corvane.diary.set_password", Json{{"password", kPassword}});
  for (auto _ : state) {
    f.call("corvane.diary.lock", Json::object());
    Json reply = f.call("corvane.diary.unlock", Json{{"password", kPassword}});
    if (!reply.at("unlocked").get<bool>()) state.SkipWithError("unlock refused");
  }
}
BENCHMARK(BM_DiaryUnlockThroughTheBus)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_Argon2idCheckAlone(benchmark::State& state) {
  auto hash = password::hash_password(kPassword);
  if (!hash) {
    state.SkipWithError("hash failed");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(password::verify_phc(*hash, kPassword));
}
BENCHMARK(BM_Argon2idCheckAlone)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_DiaryUpsertThroughTheBus(benchmark::State& state) {
  DiaryFixture f;
  std::string content = "<p>";
  for (int i = 0; i < 40; ++i) content += "A quiet walk by the river. ";
  content += "</p>";
  int n = 0;
  for (auto _ : state) {
    Json params = Json::object();
    params["date"] = "2025-06-01";
    params["content"] = content + std::to_string(n++);
    benchmark::DoNotOptimize(f.call("corvane.diary.upsert", std::move(params)));
  }
  state.SetLabel(std::to_string(content.size()) + "-byte entry");
}
BENCHMARK(BM_DiaryUpsertThroughTheBus)->Unit(benchmark::kMicrosecond)->MinTime(2.0);

}  // namespace
