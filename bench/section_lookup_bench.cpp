// Step and shared-subsection lookups and adds against the number of siblings already
// there: the per-request cost of opening a step or subsection must not grow with it.
#include <benchmark/benchmark.h>

#include <string>

#include "ostrel/testscript/script_section.hpp"

namespace ostrel {
namespace {

void BM_GetScriptStep(benchmark::State& state) {
  ScriptSection section("setup");
  const int n = static_cast<int>(state.range(0));
  for (int i = 0; i < n; ++i) section.add_scriptstep({{"id", "step" + std::to_string(i)}, {"index", "1"}});
  const Value last("step" + std::to_string(n - 1));
  for (auto _ : state) benchmark::DoNotOptimize(section.get_scriptstep(last));
}
BENCHMARK(BM_GetScriptStep)->Range(8, 1 << 16);

void BM_AddScriptStep(benchmark::State& state) {
  ScriptSection section("setup");
  for (int i = 0; i < state.range(0); ++i)
    section.add_scriptstep({{"id", "step" + std::to_string(i)}, {"index", "1"}});
  const Mapping request{{"id", "new"}, {"index", "1"}, {"name", "n"}, {"logfilepath", "/l"}};
  for (auto _ : state) benchmark::DoNotOptimize(section.add_scriptstep(request));
}
BENCHMARK(BM_AddScriptStep)->Range(8, 1 << 16);

void BM_GetSharedSubSection(benchmark::State& state) {
  ScriptSection section("commonSetup");
  const int n = static_cast<int>(state.range(0));
  for (int i = 0; i < n; ++i) section.add_sharedsubsection({{"name", "sub" + std::to_string(i)}});
  const Value last("sub" + std::to_string(n - 1));
  for (auto _ : state) benchmark::DoNotOptimize(section.get_sharedsubsection(last));
}
BENCHMARK(BM_GetSharedSubSection)->Range(8, 1 << 16);

}  // namespace
}  // namespace ostrel

BENCHMARK_MAIN();
