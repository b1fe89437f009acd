// A real report server in a temporary log directory for the context-request tests: one
// registered client "h"/"1" whose stack holds the suite, its job run and a test script,
// the way the suite and test-script requests leave it; the server's records are captured.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "ostrel/core/logging.hpp"
#include "ostrel/core/text.hpp"
#include "ostrel/exceptions/error.hpp"
#include "ostrel/exceptions/ostrel_faults.hpp"
#include "ostrel/server/context_kinds.hpp"
#include "ostrel/server/report_server.hpp"
#include "ostrel/toplevel/decorators.hpp"
#include "server_dir_test.hpp"

namespace ostrel::testing {

class ContextRequestTest : public ServerDirTest {
 protected:
  void SetUp() override {
    ServerDirTest::SetUp();
    std::filesystem::create_directories(dir_);
    logfile_ = (dir_ / "job.log").string();
    write_log(0);
    server_ = std::make_unique<ReportServer>(dir_.string(), "server.log");
    attach_capture();

    server_->register_client("h", "1", "", "");
    suite_ = std::static_pointer_cast<TestSuite>(server_->state().ostrel->get(Ostrel::kTestsuite).as_node());
    jobrun_ = std::static_pointer_cast<JobRun>(suite_->get("jobrun").as_node());
    suite_->start();
    jobrun_->set_parent(suite_.get());
    jobrun_->start();
    script_ = std::make_shared<TestScript>(logfile_, LoggingMode::SingleFile);
    jobrun_->add_testscript(script_);
    script_->set_parent(jobrun_.get());
    for (const NodePtr& ctx : {NodePtr(suite_), NodePtr(jobrun_), NodePtr(script_)}) push(ctx);
    capture_->clear();
  }
  void TearDown() override {
    server_.reset();
    ServerDirTest::TearDown();
  }

  ReportServer& server() { return *server_; }
  void lenient() { server_->set_mode(Mapping{{"mode", "lenient"}}); }
  void push(const NodePtr& ctx, const Value& host = "h", const Value& pid = "1") {
    server_->state().push_context(ctx, host, pid);
  }
  NodePtr current(const Value& host = "h", const Value& pid = "1") const {
    return server_->state().current_context(host, pid);
  }
  size_t own_stack_size(const Value& host = "h", const Value& pid = "1") const {
    return server_->state().clients.find_client(host, pid)->ctx_stack.size();
  }

  // A request struct of client h/1 with the given members (which may replace those two).
  static Value req(std::initializer_list<Mapping::Entry> members = {}) {
    Mapping m{{"clienthost", "h"}, {"pid", "1"}};
    for (const auto& [k, v] : members) m.set(k, v);
    return m;
  }

  // "code:text" of the fault that f raises (1 for any failure that is no fault), "" when
  // it returns nil; "returned <repr>" when it returns anything else.
  template <class F>
  static std::string fault(F&& f) {
    try {
      Value v = f();
      return v.is_nil() ? "" : "returned " + repr(v);
    } catch (const Fault& e) {
      return std::to_string(e.faultCode()) + ":" + plain_text(e.faultString());
    } catch (const std::exception& e) {
      return "1:" + fault_one_text(e);
    }
  }

  // The fault text of a missing mandatory member.
  static std::string missing(const std::string& name) {
    return "1:MissingArgError:MissingArgError('" + name + "',): Argument " + name + " not provided";
  }

  // Warnings of the server, in order.
  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    for (const auto& r : capture_->records()) {
      if (r.level == LogLevel::Warning) out.push_back(r.message);
    }
    return out;
  }
  // The names of the traced entries and exits, as "> name" and "< name".
  std::vector<std::string> trace() const {
    std::vector<std::string> out;
    const std::string in = "############### Entering ", out_mark = "############### Exiting ";
    for (const auto& r : capture_->records()) {
      if (r.name != kDecoratorsLogger) continue;
      for (const auto& [mark, sign] : {std::pair{in, "> "}, std::pair{out_mark, "< "}}) {
        if (r.message.starts_with(mark)) {
          std::string rest = r.message.substr(mark.size());
          out.push_back(sign + rest.substr(0, rest.find(' ')));
        }
      }
    }
    return out;
  }
  void clear_log() { capture_->clear(); }

  // Appends n bytes to the job's log file.
  void write_log(size_t n) const {
    FILE* f = std::fopen(logfile_.c_str(), "ab");
    std::fwrite(std::string(n, 'x').data(), 1, n, f);
    std::fclose(f);
  }

  std::string logfile_;
  std::unique_ptr<ReportServer> server_;
  std::shared_ptr<TestSuite> suite_;
  std::shared_ptr<JobRun> jobrun_;
  std::shared_ptr<TestScript> script_;
};

}  // namespace ostrel::testing
