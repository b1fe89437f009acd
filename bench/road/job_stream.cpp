/*
 * Plays the clients of a test job against an XML-RPC server and reads just enough of each answer
 * to tell a fault or pick out an integer. A request is built by resetting the client's one struct,
 * adding members and finishing it into a call body; the call is then posted, and a fault becomes
 * an exception that stops the job there. The suite and the job run are opened before the scripts
 * report and closed in reverse order. Answers are searched as text, without an XML parser.
 */
#include "job_stream.hpp"

#include <charconv>
#include <cstdio>
#include <stdexcept>

namespace road {

namespace {

// An empty view stands both for a missing mark and for nothing between the marks.
std::string_view between(std::string_view s, std::string_view open, std::string_view close, size_t from = 0) {
  size_t a = s.find(open, from);
  if (a == std::string_view::npos) return {};
  a += open.size();
  size_t b = s.find(close, a);
  if (b == std::string_view::npos) return {};
  return s.substr(a, b - a);
}

std::optional<int64_t> to_int(std::string_view s) {
  int64_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be a number: "12" gives 12, while "", "12 " and "1x" give nullopt.
  if (ec != std::errc() || p != s.data() + s.size()) return std::nullopt;
  return v;
}

// The first <int> or <i4> (or <i8>) after position from.
std::optional<int64_t> next_int(std::string_view s, size_t from) {
  size_t best = std::string_view::npos;
  std::string_view close;
  for (auto [open, end] : {std::pair{"<int>", "</int>"}, {"<i4>", "</i4>"}, {"<i8>", "</i8>"}}) {
    size_t at = s.find(open, from);
    // npos is the largest size_t, so an absent tag never wins and the earliest of the three does.
    // For an i4 element at 0 holding 7, a becomes 4 and b 5, which leaves "7".
    if (at < best) {
      best = at;
      close = end;
    }
  }
  if (best == std::string_view::npos) return std::nullopt;
  size_t a = s.find('>', best) + 1;
  size_t b = s.find(close, a);
  if (b == std::string_view::npos) return std::nullopt;
  return to_int(s.substr(a, b - a));
}

Struct result_struct(std::string_view value) {
  Struct r;
  r.text("mode", "auto").text("value", value);
  return r;
}

}  // namespace

Answer read_answer(const std::string& xml) {
  Answer a;
  size_t at = xml.find("<fault>");
  if (at == std::string::npos) return a;
  a.fault = true;
  size_t code = xml.find("<name>faultCode</name>", at);
  if (code != std::string::npos) a.fault_code = next_int(xml, code).value_or(0);
  size_t text = xml.find("<name>faultString</name>", at);
  // The text is kept as sent, its XML escapes not decoded.
  if (text != std::string::npos) a.fault_text = std::string(between(xml, "<string>", "</string>", text));
  return a;
}

std::optional<int64_t> struct_int(const std::string& xml, std::string_view name) {
  std::string key = "<name>" + std::string(name) + "</name>";
  size_t at = xml.find(key);
  if (at == std::string::npos) return std::nullopt;
  return next_int(xml, at + key.size());
}

// Completes the struct that begin() emptied; without a begin() before each finish, members of the
// previous request would go out again.
std::string RpcClient::finish(std::string_view method) {
  struct_.text("clienthost", self_.host).text("pid", self_.pid);
  return method_call(method, {struct_.value_xml()});
}

const std::string& RpcClient::post(const std::string& body) {
  // Counted before sending, so a call that fails or is answered with a fault counts too.
  ++requests_;
  return connection_.post(body);
}

// method serves only the error message; body already holds the complete call and must name the
// same method.
const std::string& RpcClient::call(std::string_view method, const std::string& body) {
  const std::string& answer = post(body);
  Answer a = read_answer(answer);
  if (a.fault) {
    throw std::runtime_error(std::string(method) + " from " + self_.host + "/" + self_.pid + ": fault " +
                             std::to_string(a.fault_code) + " " + a.fault_text);
  }
  return answer;
}

void register_client(RpcClient& rpc, const ClientId& parent) {
  const ClientId& me = rpc.self();
  rpc.call("register_client", method_call("register_client", {text_value(me.host), text_value(me.pid),
                                                              text_value(parent.host), text_value(parent.pid)}));
}

void open_job(RpcClient& rpc, std::string_view jobname) {
  rpc.begin().text("jobname", jobname).text("submitter", "bench").text("archivefile", "/tmp/bench-archive.zip");
  rpc.call("start_testsuite", rpc.finish("start_testsuite"));
  rpc.begin();
  rpc.call("start_jobrun", rpc.finish("start_jobrun"));
}

void close_job(RpcClient& rpc) {
  rpc.begin();
  rpc.call("stop_jobrun", rpc.finish("stop_jobrun"));
  rpc.begin();
  rpc.call("stop_testsuite", rpc.finish("stop_testsuite"));
}

// Pads to six digits: 42 gives tc_000042. Larger numbers get longer and are not cut, as 32 bytes
// hold any int64_t here.
std::string ScriptRun::tcid(int64_t i) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "tc_%06lld", static_cast<long long>(i));
  return buf;
}

void ScriptRun::open() {
  rpc_.begin().text("logfilepath", logfile_).text("taskid", taskid_);
  rpc_.call("start_testscript", rpc_.finish("start_testscript"));
  rpc_.begin().text("logfilepath", logfile_).text("name", "common_setup");
  rpc_.call("start_commonsetup", rpc_.finish("start_commonsetup"));
  rpc_.begin().structure("result", result_struct("passed"));
  rpc_.call("stop_commonsetup", rpc_.finish("stop_commonsetup"));
}

// Sends six requests. Each step passes, even in a testcase that fails.
void ScriptRun::steps() {
  static const char* const kNames[] = {"Step 1: configure the device", "Step 2: send traffic",
                                       "Step 3: read the counters"};
  static const char* const kIds[] = {"1", "2", "3"};
  for (int s = 0; s < 3; ++s) {
    rpc_.begin()
        .text("id", kIds[s])
        .text("index", kIds[s])
        .text("name", kNames[s])
        .boolean("continue_", false)
        .text("logfilepath", logfile_);
    rpc_.call("start_scriptstep", rpc_.finish("start_scriptstep"));
    rpc_.begin().structure("result", result_struct("passed"));
    rpc_.call("stop_scriptstep", rpc_.finish("stop_scriptstep"));
  }
}

// Sends 19 requests, which kRequestsPerTestcase must equal: start and stop of the testcase, nine
// for setup (start, six for the steps, set_result, stop) and eight for test, whose result goes
// with its stop.
void ScriptRun::testcase(int64_t i) {
  std::string id = tcid(i);
  bool failing = fails(i);
  rpc_.begin()
      .text("tcid", id)
      .text("name", "Testcase " + id)
      .text("description", "checks one path through the device")
      .text("logfilepath", logfile_);
  rpc_.call("start_testcase", rpc_.finish("start_testcase"));

  rpc_.begin().text("sectionid", "setup").text("logfilepath", logfile_);
  rpc_.call("start_scriptsection", rpc_.finish("start_scriptsection"));
  // Called between the answer to the section's start and the request that stops it, so what it
  // writes falls inside the section.
  if (write_log_) write_log_(i, "setup");
  steps();
  rpc_.begin().structure("result", result_struct("passed"));
  rpc_.call("set_result", rpc_.finish("set_result"));
  rpc_.begin();
  rpc_.call("stop_scriptsection", rpc_.finish("stop_scriptsection"));

  rpc_.begin().text("sectionid", "test").text("logfilepath", logfile_);
  rpc_.call("start_scriptsection", rpc_.finish("start_scriptsection"));
  if (write_log_) write_log_(i, "test");
  steps();
  // The failure shows here and in the testcase's result, not in setup: testcase 9 fails, 0 to 8
  // pass.
  rpc_.begin().structure("result", result_struct(failing ? "failed" : "passed"));
  rpc_.call("stop_scriptsection", rpc_.finish("stop_scriptsection"));

  rpc_.begin().structure("result", result_struct(failing ? "Failed" : "Passed"));
  rpc_.call("stop_testcase", rpc_.finish("stop_testcase"));
  // Reached only when no call above threw, so a testcase reported in part is not counted.
  ++testcases_;
  if (failing) ++failed_;
}

// Sends two of the three requests that kRequestsToClose counts; stop() sends the third, after
// these.
void ScriptRun::close_sections() {
  rpc_.begin().text("logfilepath", logfile_);
  rpc_.call("start_commoncleanup", rpc_.finish("start_commoncleanup"));
  rpc_.begin().structure("result", result_struct("passed"));
  rpc_.call("stop_commoncleanup", rpc_.finish("stop_commoncleanup"));
}

void ScriptRun::stop() {
  rpc_.begin();
  rpc_.call("stop_testscript", rpc_.finish("stop_testscript"));
}

}  // namespace road
