// The main road of a job against its size: opening and closing a testcase, and a subtest
// in it, in a script that already holds n testcases (and a testcase that holds n
// subtests). The cost per request must not grow with n.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "bench_job.hpp"

namespace ostrel {
namespace {

class Job : public BenchJob {
 public:
  Job() : BenchJob("ostrel_context_bench") {}
  void testcase(const std::string& id) { server_->start_testcase(req({{"tcid", id}, {"logfilepath", log_}})); }
  void subtest(const std::string& id) { server_->start_subtest(req({{"subtcid", id}, {"logfilepath", log_}})); }
};

const Value kPassed = Job::req({{"result", Mapping{{"value", "passed"}}}});

void BM_TestcaseStartStop(benchmark::State& state) {
  Job job;
  for (int64_t i = 0; i < state.range(0); ++i) {
    job.testcase("tc" + std::to_string(i));
    job.server().stop_testcase(kPassed);
  }
  int64_t next = state.range(0);
  for (auto _ : state) {
    job.testcase("new" + std::to_string(next++));
    job.server().stop_testcase(kPassed);
  }
}
BENCHMARK(BM_TestcaseStartStop)->Range(8, 1 << 14);

void BM_SubtestStartStop(benchmark::State& state) {
  Job job;
  job.testcase("tc");
  for (int64_t i = 0; i < state.range(0); ++i) {
    job.subtest("st" + std::to_string(i));
    job.server().stop_subtest(kPassed);
  }
  int64_t next = state.range(0);
  for (auto _ : state) {
    job.subtest("new" + std::to_string(next++));
    job.server().stop_subtest(kPassed);
  }
}
BENCHMARK(BM_SubtestStartStop)->Range(8, 1 << 14);

}  // namespace
}  // namespace ostrel

BENCHMARK_MAIN();
