// The main road of a job against its size: opening and closing a testcase, and a subtest
// in it, in a script that already holds n testcases (and a testcase that holds n
// subtests). The cost per request must not grow with n.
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
  Job() : dir_(std::filesystem::temp_directory_path() / "ostrel_context_bench") {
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
  void testcase(const std::string& id) { server_->start_testcase(req({{"tcid", id}, {"logfilepath", log_}})); }
  void subtest(const std::string& id) { server_->start_subtest(req({{"subtcid", id}, {"logfilepath", log_}})); }

 private:
  std::filesystem::path dir_;
  std::string log_;
  std::unique_ptr<ReportServer> server_;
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
