// The requests of a realistic job, as the Python clients send them: a job runner opens
// the suite and the job run; each test-script client registers under it and reports one
// test script: common setup, M testcases of two sections of three steps each, common
// cleanup. Results go through set_result and the stop requests. Each call waits for its
// answer, as xmlrpc.client does.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "call_writer.hpp"
#include "transport.hpp"

namespace road {

// A client as the request structs name it.
struct ClientId {
  std::string host;
  std::string pid;
};

// An answer read far enough to tell a fault from a result.
struct Answer {
  bool fault = false;
  int64_t fault_code = 0;
  std::string fault_text;
};
Answer read_answer(const std::string& xml);

// The integer of member name in the struct of an answer; nullopt when absent.
std::optional<int64_t> struct_int(const std::string& xml, std::string_view name);

// Sends calls for one client over one connection and counts them.
class RpcClient {
 public:
  RpcClient(Transport& connection, ClientId self) : connection_(connection), self_(std::move(self)) {}

  const ClientId& self() const { return self_; }
  // A request struct; finish() adds clienthost and pid last, as the Python clients do.
  Struct& begin() {
    struct_ = Struct();
    return struct_;
  }
  std::string finish(std::string_view method);

  // Posts the call; throws std::runtime_error naming the method when the answer is a fault.
  const std::string& call(std::string_view method, const std::string& body);
  // Posts the call and returns the answer, fault or not.
  const std::string& post(const std::string& body);

  int64_t requests() const { return requests_; }

 private:
  Transport& connection_;
  ClientId self_;
  Struct struct_;
  int64_t requests_ = 0;
};

// register_client(clienthost, pid, parenthost, parentpid), positional texts.
void register_client(RpcClient& rpc, const ClientId& parent);
// start_testsuite and start_jobrun.
void open_job(RpcClient& rpc, std::string_view jobname);
// stop_jobrun and stop_testsuite.
void close_job(RpcClient& rpc);

// One test script as a test-script client reports it.
class ScriptRun {
 public:
  static constexpr int kRequestsPerTestcase = 19;
  static constexpr int kRequestsToOpen = 3;   // start_testscript, common setup
  static constexpr int kRequestsToClose = 3;  // common cleanup, stop_testscript

  ScriptRun(RpcClient& rpc, std::string logfile, std::string taskid)
      : rpc_(rpc), logfile_(std::move(logfile)), taskid_(std::move(taskid)) {}

  // Called in each section of a testcase once it is open, with the testcase's number and
  // the section's id: where a test script writes its log.
  void on_section(std::function<void(int64_t, const char*)> write_log) { write_log_ = std::move(write_log); }

  void open();
  // The requests of testcase number i (0-based): start, "setup" and "test" sections of
  // three steps each, set_result, stop with a result. Every tenth testcase fails.
  void testcase(int64_t i);
  // Common cleanup, then stop_testscript.
  void close_sections();
  void stop();

  static bool fails(int64_t i) { return i % 10 == 9; }
  static std::string tcid(int64_t i);
  int64_t testcases() const { return testcases_; }
  int64_t failed() const { return failed_; }

 private:
  void steps();

  RpcClient& rpc_;
  std::string logfile_;
  std::string taskid_;
  int64_t testcases_ = 0;
  int64_t failed_ = 0;
  std::function<void(int64_t, const char*)> write_log_;
};

}  // namespace road
