// The diary through the real bus, manager and database file: one unlock
// (an Argon2id check at the stored hash's costs, m=19456 KiB, t=2, p=1) and
// one upsert of a day's entry; beside them the bare Argon2id check.
#include <benchmark/benchmark.h>

#include <string>

#include "fixture.h"
#include "core/password/phc.h"
#include "modules/diary/module.h"

namespace {

using namespace corvane::core;

constexpr const char* kPassword = "a diary password";

struct DiaryFixture : corvane::bench::BenchDaemon {
  DiaryFixture() : BenchDaemon("diary", {corvane::modules::diary::diary_factory()}) {}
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
