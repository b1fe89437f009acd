// A report server in a temporary folder for the in-process benchmarks, with one client
// "h"/"1" at a freshly opened test script; trace lines below info are not written.
#pragma once

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "ostrel/core/logging.hpp"
#include "ostrel/server/report_server.hpp"

namespace ostrel {

class BenchJob {
 public:
  explicit BenchJob(const std::string& name) : dir_(std::filesystem::temp_directory_path() / name) {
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
  BenchJob(const BenchJob&) = delete;
  BenchJob& operator=(const BenchJob&) = delete;
  ~BenchJob() {
    server_.reset();
    get_logger("zolt.ostrel").close_handlers();
    std::filesystem::remove_all(dir_);
  }

  // A request struct of the client with the given members.
  static Value req(Mapping extra = {}) {
    Mapping m{{"clienthost", "h"}, {"pid", "1"}};
    for (auto& [k, v] : extra) m.set(k, v);
    return m;
  }
  ReportServer& server() { return *server_; }
  const std::string& log() const { return log_; }

 protected:
  std::filesystem::path dir_;
  std::string log_;
  std::unique_ptr<ReportServer> server_;
};

}  // namespace ostrel
