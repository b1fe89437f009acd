// The section, subsection and step requests against the size of the job: a testcase's
// setup section with a step in a script that already holds n such testcases, a step in a
// section that already holds n steps, and a subsection in a common section that already
// holds n subsections. The cost per request must not grow with n.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "ostrel/core/logging.hpp"
#include "ostrel/server/report_server.hpp"

namespace ostrel {
namespace {

class Job {
 public:
  Job() : dir_(std::filesystem::temp_directory_path() / "ostrel_section_bench") {
    std::filesystem::create_directories(dir_);
    log_ = (dir_ / "script.log").string();
    std::ofstream(log_) << "log";
    server_ = std::make_unique<ReportServer>(dir_.string(), "server.log");
    // Keep the trace lines of the internal calls out of the measure.
    get_logger("zolt.ostrel").set_level(LogLevel::Info);
    server_->register_client("h", "1", "", "");
    server_->start_testsuite(req({{"jobname", "job"}, {"submitter", "me"}, {"archivefile", "a"}}));
    server_->start_jobrun(req());
    server_->start_testscript(req({{"logfilepath", log_}, {"taskid", "t"}}));
  }
  ~Job() {
    server_.reset();
    Logger& package = get_logger("zolt.ostrel");
    while (!package.handlers().empty()) {
      auto handler = package.handlers().front();
      handler->close();
      package.remove_handler(handler.get());
    }
    std::filesystem::remove_all(dir_);
  }

  static Value req(Mapping extra = {}) {
    Mapping m{{"clienthost", "h"}, {"pid", "1"}};
    for (auto& [k, v] : extra) m.set(k, v);
    return m;
  }
  ReportServer& server() { return *server_; }
  const std::string& log() const { return log_; }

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

 private:
  std::filesystem::path dir_;
  std::string log_;
  std::unique_ptr<ReportServer> server_;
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
