// The section, subsection and step requests against the size of the job: a testcase's
// setup section with a step in a script that already holds n such testcases, a step in a
// section that already holds n steps, and a subsection in a common section that already
// holds n subsections. The cost per request must not grow with n.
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
  Job() : BenchJob("ostrel_section_bench") {}

  void step(const std::string& id) {
    server_->start_scriptstep(
        req({{"id", id}, {"index", "1"}, {"logfilepath", log_}, {"name", id}, {"continue_", false}}));
    server_->stop_scriptstep(kPassed);
  }
  // A testcase with a setup section that holds one step, all closed with a result.
  void testcase(const std::string& id) {
    server_->start_testcase(req({{"tcid", id}, {"logfilepath", log_}}));
    server_->start_scriptsection(req({{"sectionid", "setup"}, {"logfilepath", log_}}));
    step("1");
    server_->stop_scriptsection(kPassed);
    server_->stop_testcase(kPassed);
  }
  void subsection(const std::string& name) {
    server_->start_sharedsubsection(req({{"name", name}}));
    server_->stop_sharedsubsection(kPassed);
  }

  static inline const Value kPassed = req({{"result", Mapping{{"value", "passed"}}}});

};

void BM_TestcaseWithSectionAndStep(benchmark::State& state) {
  Job job;
  for (int64_t i = 0; i < state.range(0); ++i) job.testcase("tc" + std::to_string(i));
  int64_t next = state.range(0);
  for (auto _ : state) job.testcase("new" + std::to_string(next++));
}
BENCHMARK(BM_TestcaseWithSectionAndStep)->RangeMultiplier(10)->Range(10, 100000);

void BM_StepInACrowdedSection(benchmark::State& state) {
  Job job;
  job.server().start_testcase(Job::req({{"tcid", "tc"}, {"logfilepath", job.log()}}));
  job.server().start_scriptsection(Job::req({{"sectionid", "setup"}, {"logfilepath", job.log()}}));
  for (int64_t i = 0; i < state.range(0); ++i) job.step("s" + std::to_string(i));
  int64_t next = state.range(0);
  for (auto _ : state) job.step("new" + std::to_string(next++));
}
BENCHMARK(BM_StepInACrowdedSection)->RangeMultiplier(10)->Range(10, 100000);

void BM_SubsectionInACrowdedCommonSection(benchmark::State& state) {
  Job job;
  job.server().start_commonsetup(Job::req({{"logfilepath", job.log()}}));
  for (int64_t i = 0; i < state.range(0); ++i) job.subsection("sub" + std::to_string(i));
  int64_t next = state.range(0);
  for (auto _ : state) job.subsection("new" + std::to_string(next++));
}
BENCHMARK(BM_SubsectionInACrowdedCommonSection)->RangeMultiplier(10)->Range(10, 100000);

}  // namespace
}  // namespace ostrel

BENCHMARK_MAIN();
