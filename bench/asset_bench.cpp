// Page-file serving cost: one hash, one key comparison and one full Brotli
// decode per request, measured on the largest style sheet and font file.
#include "context/app_context.h"

#include <benchmark/benchmark.h>

namespace {

const corvane::context::AppContext& context() {
  static const corvane::context::AppContext c = corvane::context::build_app_context();
  return c;
}

// The key with the most decoded bytes among keys with this extension.
std::string largest(std::string_view ext) {
  std::string best;
  std::size_t best_size = 0;
  for (auto k : context().assets.keys()) {
    if (!k.ends_with(ext)) continue;
    const auto bytes = context().assets.lookup(k);
    if (bytes && bytes->size() > best_size) {
      best_size = bytes->size();
      best = std::string(k);
    }
  }
  return best;
}

void lookup_bench(benchmark::State& state, std::string_view ext) {
  const std::string key = largest(ext);
  std::size_t decoded = 0;
  for (auto _ : state) {
    auto bytes = context().assets.lookup(key);
    decoded = bytes ? bytes->size() : 0;
    benchmark::DoNotOptimize(bytes);
  }
  state.SetLabel(key + " stored " + std::to_string(context().assets.stored_size(key).value_or(0)) + " decoded " +
                 std::to_string(decoded));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * decoded));
}

void BM_AssetLookupLargestStyleSheet(benchmark::State& state) { lookup_bench(state, ".css"); }
void BM_AssetLookupLargestWoff2(benchmark::State& state) { lookup_bench(state, ".woff2"); }
void BM_AssetLookupLargestWoff(benchmark::State& state) { lookup_bench(state, ".woff"); }

// The request path of a page document, through the candidate rules.
void BM_AssetServeWidgetPageWithQuery(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(context().lookup_asset("/widget.html?w=calendar"));
}

// The index alone: hash and compare, no decoding.
void BM_AssetIndexProbe(benchmark::State& state) {
  const std::string key = largest(".css");
  for (auto _ : state) benchmark::DoNotOptimize(context().assets.contains(key));
}

void BM_BuildAppContext(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(corvane::context::build_app_context());
}

}  // namespace

BENCHMARK(BM_AssetLookupLargestStyleSheet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AssetLookupLargestWoff2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AssetLookupLargestWoff)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AssetServeWidgetPageWithQuery)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_AssetIndexProbe)->Unit(benchmark::kNanosecond);
BENCHMARK(BM_BuildAppContext)->Unit(benchmark::kMicrosecond);
