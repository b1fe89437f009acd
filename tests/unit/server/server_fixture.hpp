// Shared helpers of the server tests: a server in a temporary log directory whose stop
// requests and set_result are doubles that record each call and close like the real ones.
#pragma once

#include "server_dir_test.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ostrel/core/logging.hpp"
#include "ostrel/server/context_kinds.hpp"
#include "ostrel/server/report_server.hpp"

namespace ostrel::testing {

inline std::shared_ptr<TestSuite> make_suite() { return std::make_shared<TestSuite>(); }
inline std::shared_ptr<JobRun> make_jobrun() { return std::make_shared<JobRun>(); }
inline std::shared_ptr<TestScript> make_script() {
  return std::make_shared<TestScript>("/dev/null", LoggingMode::SingleFile);
}
inline std::shared_ptr<CaseResult> make_testcase(const Value& id = "tc1") { return std::make_shared<CaseResult>(id); }
inline std::shared_ptr<SubCaseResult> make_subtest(const Value& id = "st1") {
  return std::make_shared<SubCaseResult>(id);
}
inline std::shared_ptr<ScriptSection> make_section(const std::string& tag = "section") {
  return std::make_shared<ScriptSection>(tag);
}
inline std::shared_ptr<SharedSubSection> make_subsection() { return std::make_shared<SharedSubSection>(); }
inline std::shared_ptr<ScriptStep> make_step() { return std::make_shared<ScriptStep>(); }
inline std::shared_ptr<InfraHandlerSection> make_handler(const char* tag) {
  return std::make_shared<InfraHandlerSection>(tag);
}

// Records "name host pid" per call, with " +result" when the struct carries a result.
class FakeServer : public ReportServer {
 public:
  using ReportServer::ReportServer;

  std::vector<std::string> calls;
  // A stop request of this name raises instead of closing.
  std::string failing;
  // A stop request of this name returns without closing.
  std::string stuck;
  // Called with each recorded call, before it acts.
  std::function<void(const std::string&)> on_call;

  Value stop_testsuite(const Value& r) override { return close<TestSuite>("stop_testsuite", r); }
  Value stop_jobrun(const Value& r) override { return close<JobRun>("stop_jobrun", r); }
  Value stop_testscript(const Value& r) override { return close<TestScript>("stop_testscript", r); }
  Value stop_testcase(const Value& r) override { return close<CaseResult>("stop_testcase", r); }
  Value stop_subtest(const Value& r) override { return close<SubCaseResult>("stop_subtest", r); }
  Value stop_scriptsection(const Value& r) override { return close<ScriptSection>("stop_scriptsection", r); }
  Value stop_sharedsubsection(const Value& r) override {
    return close<SharedSubSection>("stop_sharedsubsection", r);
  }
  Value stop_scriptstep(const Value& r) override { return close<ScriptStep>("stop_scriptstep", r); }
  Value stop_commonsetup(const Value& r) override { return close<ScriptSection>("stop_commonsetup", r); }
  Value stop_commonverify(const Value& r) override { return close<ScriptSection>("stop_commonverify", r); }
  Value stop_commoncleanup(const Value& r) override { return close<ScriptSection>("stop_commoncleanup", r); }
  Value stop_commonmodify(const Value& r) override { return close<ScriptSection>("stop_commonmodify", r); }
  Value stop_prerunhandler(const Value& r) override {
    record("stop_prerunhandler", r);
    const Mapping& m = r.as_map();
    return _stop_infrahandlersection(*m.find("clienthost"), *m.find("pid"), "prerunHandler");
  }
  Value stop_orvhandler(const Value& r) override { return close<OrvHandler>("stop_orvhandler", r); }
  Value stop_clean(const Value& r) override { return close<Clean>("stop_clean", r); }
  Value set_result(const Value& r) override {
    record("set_result", r);
    return nullptr;
  }
  Value _stop_infrahandlersection(const Value& host, const Value& pid, const Value& tag) override {
    calls.push_back("_stop_infrahandlersection " + text(host) + " " + text(pid) + " " + tag.as_text());
    state().log->info(calls.back());
    NodePtr cur = state().current_context(host, pid);
    auto* section = dynamic_cast<InfraHandlerSection*>(cur.get());
    if (!section || (!tag.as_text().empty() && section->get_tag().str() != tag.as_text())) {
      CtxRef received = section ? CtxRef(make_handler(tag.as_text().c_str())) : CtxRef(CtxKind::of<InfraHandlerSection>());
      policy().handle_invalid_request("invalid_stop_request",
                              {.cur_ctx = cur, .received_ctx = received, .clienthost = host, .pid = pid});
      return nullptr;
    }
    state().pop_context(host, pid);
    return nullptr;
  }

 private:
  static std::string text(const Value& v) { return v.is_text() ? v.as_text() : std::to_string(v.as_int()); }

  void record(const char* name, const Value& r) {
    const Mapping& m = r.as_map();
    calls.push_back(std::string(name) + " " + text(*m.find("clienthost")) + " " + text(*m.find("pid")) +
                    (m.contains("result") ? " +result" : ""));
    state().log->info(calls.back());  // shows where each call falls among the warnings
    if (on_call) on_call(calls.back());
  }

  // Closes the current context when it is a K, else refuses like a real stop request.
  template <class K>
  Value close(const char* name, const Value& r) {
    record(name, r);
    if (failing == name) throw ValueError("stop failed");
    if (stuck == name) return nullptr;
    const Mapping& m = r.as_map();
    const Value& host = *m.find("clienthost");
    const Value& pid = *m.find("pid");
    NodePtr cur = state().current_context(host, pid);
    if (!dynamic_cast<K*>(cur.get())) {
      policy().handle_invalid_request("invalid_stop_request",
                              {.cur_ctx = cur, .received_ctx = CtxKind::of<K>(), .clienthost = host, .pid = pid});
      return nullptr;
    }
    state().pop_context(host, pid);
    return nullptr;
  }
};

// A fresh log directory per test, a server in it, and the warnings it logs.
class ServerTest : public ServerDirTest {
 protected:
  void SetUp() override {
    ServerDirTest::SetUp();
    server_ = std::make_unique<FakeServer>(dir_.string(), "server.log");
    attach_capture();
  }
  void TearDown() override {
    server_.reset();
    ServerDirTest::TearDown();
  }

  // The server's warnings and the doubles' calls, in the order they were logged.
  std::vector<std::string> log_lines() const {
    std::vector<std::string> out;
    for (const auto& r : capture_->records()) {
      if (r.level >= LogLevel::Info && r.name == "zolt.ostrel.reportserver") out.push_back(r.message);
    }
    return out;
  }
  std::vector<std::string> warnings() const {
    std::vector<std::string> out;
    for (const auto& r : capture_->records()) {
      if (r.level == LogLevel::Warning) out.push_back(r.message);
    }
    return out;
  }

  FakeServer& server() { return *server_; }
  ClientsTree& clients() { return server_->state().clients; }
  void push(const NodePtr& ctx, const Value& host, const Value& pid) { server_->state().push_context(ctx, host, pid); }

  std::unique_ptr<FakeServer> server_;
};

}  // namespace ostrel::testing
