// The one fixture of the server tests: a fresh log directory per test with a server in it
// (a real one, or FakeServer whose stop requests and set_result are recording doubles),
// a capture of the records of "zolt.ostrel", and the helpers that the tests share. After
// the test every handler of that logger is closed and removed and the directory deleted.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "ostrel/core/error.hpp"
#include "ostrel/core/logging.hpp"
#include "ostrel/core/text.hpp"
#include "ostrel/exceptions/ostrel_faults.hpp"
#include "ostrel/server/context_kinds.hpp"
#include "ostrel/server/report_server.hpp"
#include "ostrel/toplevel/decorators.hpp"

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

// The strict-mode fault of client h/1 that carries message.
inline std::string strict_fault(const std::string& message) { return "111:In process 1 on h: " + message; }
// The warnings of a start of kind refused in the context cur, and of a stop of kind in cur.
inline std::string start_msg(const std::string& kind, const std::string& cur) {
  return "INVALID_START_REQUEST. Cannot start " + kind + " context inside " + cur + ".";
}
inline std::string stop_msg(const std::string& kind, const std::string& cur) {
  return "INVALID_STOP_REQUEST. Received stop request for " + kind + " in a " + cur + " context.";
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
      CtxRef received =
          section ? CtxRef(make_handler(tag.as_text().c_str())) : CtxRef(CtxKind::of<InfraHandlerSection>());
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

template <class Server>
class BasicServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A folder of its own, which no other run of the tests shares.
    std::string tmpl = ::testing::TempDir() + "ostrel_server_XXXXXX";
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    server_ = std::make_unique<Server>(dir_.string(), "server.log");
    get_logger("zolt.ostrel").add_handler(capture_);
  }
  void TearDown() override {
    server_.reset();
    get_logger("zolt.ostrel").close_handlers();
    std::filesystem::remove_all(dir_);
  }

  Server& server() { return *server_; }
  ClientsTree& clients() { return server_->state().clients; }
  void lenient() { server_->set_mode(Mapping{{"mode", "lenient"}}); }
  void push(const NodePtr& ctx, const Value& host = "h", const Value& pid = "1") {
    server_->state().push_context(ctx, host, pid);
  }
  NodePtr current(const Value& host = "h", const Value& pid = "1") const {
    return server_->state().current_context(host, pid);
  }

  // A request struct of client h/1 with the given members (which may replace those two).
  static Value req(std::initializer_list<Mapping::Entry> members = {}) {
    Mapping m{{"clienthost", "h"}, {"pid", "1"}};
    for (const auto& [k, v] : members) m.set(k, v);
    return m;
  }

  // "code:text" of the fault that f raises (1 for any failure that is no fault), "" when
  // it returns nil or nothing; "returned <repr>" when it returns anything else.
  template <class F>
  static std::string fault(F&& f) {
    try {
      if constexpr (std::is_void_v<std::invoke_result_t<F&>>) {
        f();
        return "";
      } else {
        Value v = f();
        return v.is_nil() ? "" : "returned " + repr(v);
      }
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

  // The messages logged at level, in order.
  std::vector<std::string> messages(LogLevel level) const {
    std::vector<std::string> out;
    for (const auto& r : capture_->records()) {
      if (r.level == level) out.push_back(r.message);
    }
    return out;
  }
  std::vector<std::string> warnings() const { return messages(LogLevel::Warning); }
  // The server's own lines from info up, the doubles' calls among them, in order.
  std::vector<std::string> log_lines() const {
    std::vector<std::string> out;
    for (const auto& r : capture_->records()) {
      if (r.level >= LogLevel::Info && r.name == "zolt.ostrel.reportserver") out.push_back(r.message);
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

  std::filesystem::path dir_;
  std::shared_ptr<CaptureHandler> capture_ = std::make_shared<CaptureHandler>();
  std::unique_ptr<Server> server_;
};

// Stop requests and set_result are recording doubles.
using ServerTest = BasicServerTest<FakeServer>;
// Every request is the server's own.
using RealServerTest = BasicServerTest<ReportServer>;

// A real server with the job runner "h"/"1" and a test-script client "h"/"2" under it,
// and requests addressed by pid.
class ClientPairTest : public RealServerTest {
 protected:
  void SetUp() override {
    RealServerTest::SetUp();
    server().register_client("h", "1", "", "");
    server().register_client("h", "2", "h", "1");
  }

  ReportServer& s() { return server(); }
  TestSuite& suite() { return server().state().ostrel->testsuite(); }
  NodePtr current(const char* pid) { return server().state().current_context("h", pid); }
  // A request struct of client h/pid with the given members.
  static Value req(const char* pid, Mapping members = {}) {
    Mapping m{{"clienthost", "h"}, {"pid", pid}};
    for (auto& [k, v] : members) m.set(k, v);
    return m;
  }
};

// A real server whose client "h"/"1" holds the suite, its job run and a test script on its
// stack, the way the suite and test-script requests leave it.
class ContextRequestTest : public RealServerTest {
 protected:
  void SetUp() override {
    RealServerTest::SetUp();
    std::filesystem::create_directories(dir_);
    logfile_ = (dir_ / "job.log").string();
    write_log(0);
    server().register_client("h", "1", "", "");
    suite_ = std::static_pointer_cast<TestSuite>(server().state().ostrel->get(Ostrel::kTestsuite).as_node());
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

  size_t own_stack_size(const Value& host = "h", const Value& pid = "1") {
    return clients().find_client(host, pid)->ctx_stack.size();
  }
  // Appends text to the job's log file.
  void append_log(const std::string& text) const {
    FILE* f = std::fopen(logfile_.c_str(), "ab");
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
  }
  // Appends n bytes to the job's log file.
  void write_log(size_t n) const { append_log(std::string(n, 'x')); }

  std::string logfile_;
  std::shared_ptr<TestSuite> suite_;
  std::shared_ptr<JobRun> jobrun_;
  std::shared_ptr<TestScript> script_;
};

}  // namespace ostrel::testing
