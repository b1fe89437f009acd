// The report server object and its requests. It holds the state that requests work on
// (ServerState: client registry, report root, mode), the invalid-request policy and the
// process life (ServerProcess). Created once in the job runner's process; the serving
// process inherits it and handles one request at a time, so nothing here is locked.
// Requests take their XML-RPC parameters as Values and answer a Value (nil for None).
//
// To add a request: declare it below with its family's requests; define it in the
// family's file under server/ (its rule list beside it, as a constant of that file) as
//   Value ReportServer::start_x(const Value& request) {
//     return traced_request(*this, "start_x", request, [&]() -> Value {
//       ContextRequest req(*this, request, kStartXRules);
//       ... context test (req.refuse_start), duplicate test, creation ...
//       return req.open(element);
//     });
//   }
// (request_steps.hpp has the shared steps); then add its row to remote_requests.cpp.
// A request traces itself through traced_request (or log_it), so that the server's own
// calls of it (forced closes, recovery, a stop applying its result) are traced too; the
// remote table adds no tracing. A stop request that a context kind closes with is virtual
// and named in the kind's row of context_kinds.cpp.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>

#include "ostrel/core/value.hpp"
#include "ostrel/server/invalid_requests.hpp"
#include "ostrel/server/server_process.hpp"
#include "ostrel/server/server_state.hpp"

namespace ostrel {

class ReportServer {
 public:
  using Mode = ServerState::Mode;
  using Started = ServerProcess::Started;

  // Creates logsdir when missing and sends everything logged under "zolt.ostrel" to the
  // file logfilename in it; port goes to the port store. Throws OSError when the
  // directory or the file cannot be made.
  ReportServer(std::string logsdir, std::string logfilename, bool verbose = false, int port = 0);
  ReportServer(const ReportServer&) = delete;
  ReportServer& operator=(const ReportServer&) = delete;
  virtual ~ReportServer();

  // --- Mode and registration (report_server.cpp) -----------------------------------
  // {mode: "strict" | "lenient"} in any case; any other word selects strict.
  Value set_mode(const Value& request);
  // Registers (clienthost, pid) under (parenthost, parentpid); nil. Traced.
  Value register_client(const Value& clienthost, const Value& pid, const Value& parenthost,
                        const Value& parentpid);
  // The number of open contexts of all clients; the argument is ignored.
  Value get_stack_size(const Value& ignored);

  // --- Forced close (forced_close.cpp) ------------------------------------------------
  // Closes every open context of the client and its descendants, descendants first, and
  // terminates them; nil. Throws UnknownClientError for an unknown or terminated client.
  Value stop_client(const Value& clienthost, const Value& pid);
  // Brings every descendant client back to its parent's current context, closing what it
  // holds above it with the result "errored"; nil. Failures are logged, not answered.
  Value stop_open_contexts(const Value& request);

  // --- Suite, job-run, test-script, testcase and subtest requests, results and attributes
  // (suite_requests.cpp, testcase_requests.cpp, result_requests.cpp). Each takes one
  // request struct and answers nil, or what the invalid-request policy answers.
  Value start_testsuite(const Value& request);
  Value start_jobrun(const Value& request);
  Value start_testscript(const Value& request);
  Value start_testcase(const Value& request);
  Value start_subtest(const Value& request);
  Value set_attribute(const Value& request);

  // --- Section, common-section, subsection and step requests (section_requests.cpp,
  // step_requests.cpp). Each takes one request struct and answers nil, or what the
  // invalid-request policy answers; their stops are declared with the other stops below.
  // A section under the current testcase, subtest or test script.
  Value start_scriptsection(const Value& request);
  // The common sections of the current test script, opened through start_scriptsection.
  Value start_commonsetup(const Value& request);
  Value start_commonverify(const Value& request);
  Value start_commonmodify(const Value& request);
  Value start_commoncleanup(const Value& request);
  // A subsection under the current common section, found again by its name.
  Value start_sharedsubsection(const Value& request);
  // A step under the current subsection, step or section other than a common one.
  Value start_scriptstep(const Value& request);

  // --- Run information, suite information, summaries and queries -------------------
  // Run and init information of the current context or an ancestor (info_requests.cpp).
  // Each takes one request struct and answers nil, or what the invalid-request policy answers.
  Value set_runinfo(const Value& request);
  Value set_initinfo(const Value& request);
  // {generations: int, default 1}: the init information that many parents up.
  Value set_ancestor_initinfo(const Value& request);
  // Records in the current context's run information, through set_runinfo.
  Value add_userfield(const Value& request);
  Value abort(const Value& request);
  Value pause(const Value& request);
  Value unpause(const Value& request);
  // A checkpoint of the current script section.
  Value add_checkpoint(const Value& request);
  // Suite information and the unit-test section flag (suite_info_requests.cpp); nil each.
  Value set_zolt(const Value& request);
  Value add_zolt_packages(const Value& request);
  // The counters of the current test suite or test script, as sent.
  Value set_summary(const Value& request);
  Value abort_testsuite(const Value& request);
  Value set_sectiontype(const Value& request);
  // Queries of the current context and diagnostics (query_requests.cpp).
  // The current context's counters; nine zeros (get_summary) or nil (get_summary_detail)
  // when it keeps none.
  Value get_summary(const Value& request);
  Value get_summary_detail(const Value& request);
  // An empty struct, whatever the argument.
  Value get_testsuite_info(const Value& ignored);
  // {msg: text}: whether the server log holds msg.
  Value log_file_contains(const Value& request);
  // Prints the client registry on standard output; nil.
  Value print_client_tree(const Value& ignored);
  // The result value of a testcase (tcid) or subtest (subtcid) of the enclosing test
  // script; TestcaseNotFound or SubTestNotFound when there is none.
  Value get_tc_result(const Value& request);
  Value get_subtc_result(const Value& request);
  // The whole job, whatever the argument and the caller (job_queries.hpp has the shapes).
  Value get_summary_test(const Value& ignored);
  Value get_rerun_info(const Value& ignored);
  Value get_results(const Value& ignored);

  // --- Stop requests and set_result of the context families ---------------------------
  // Each acts on the current context of the client that its struct names and pops it.
  virtual Value stop_testsuite(const Value& request);
  virtual Value stop_jobrun(const Value& request);
  virtual Value stop_testscript(const Value& request);
  virtual Value stop_testcase(const Value& request);
  virtual Value stop_subtest(const Value& request);
  virtual Value stop_scriptsection(const Value& request);
  virtual Value stop_sharedsubsection(const Value& request);
  virtual Value stop_scriptstep(const Value& request);
  virtual Value stop_commonsetup(const Value& request);
  virtual Value stop_commonverify(const Value& request);
  virtual Value stop_commoncleanup(const Value& request);
  virtual Value stop_commonmodify(const Value& request);
  virtual Value stop_setuphandler(const Value& request);
  virtual Value stop_prerunhandler(const Value& request);
  virtual Value stop_postrunhandler(const Value& request);
  virtual Value stop_reporthandler(const Value& request);
  virtual Value stop_pretesthandler(const Value& request);
  virtual Value stop_posttesthandler(const Value& request);
  virtual Value stop_pretestcasehandler(const Value& request);
  virtual Value stop_posttestcasehandler(const Value& request);
  virtual Value stop_caseresulthandler(const Value& request);
  virtual Value stop_orvhandler(const Value& request);
  virtual Value stop_clean(const Value& request);
  virtual Value set_result(const Value& request);
  // The shared close of the handler sections, by the kind dispatch with the section's own
  // tag; "" closes whatever handler section is current.
  virtual Value _stop_infrahandlersection(const Value& clienthost, const Value& pid, const Value& tag = "");

  // --- Server process (server_process.cpp, through ServerProcess) -----------------------
  // Forks the serving child and waits until it has published its port; see
  // ServerProcess::start. A started server answers the same triple again.
  Started start_server();
  // Serves in this process until the process ends; see ServerProcess::serve. Traced.
  void run_server();
  // Ends the serving child and detaches the log; see ServerProcess::terminate. Traced.
  void terminate_server();
  // The serving child's pid and host name; AttributeError before a successful start.
  pid_t pid() const { return process_.pid(); }
  const std::string& host() const { return process_.host(); }
  // The port in the store.
  int32_t port() const { return process_.port(); }

  // --- Connection test and report options (server_process.cpp, option_requests.cpp) ------
  // True, and nothing else.
  Value test_connection();
  // Each takes one parameter of any kind, ignores it, sets one option of the current
  // suite and answers nil.
  Value enable_rerun(const Value& ignored);
  Value disable_rerun(const Value& ignored);
  Value enable_uniquetid(const Value& ignored);
  Value disable_uniquetid(const Value& ignored);
  Value enable_sort(const Value& ignored);
  Value disable_sort(const Value& ignored);
  Value enable_outofrange(const Value& ignored);
  Value disable_outofrange(const Value& ignored);
  Value enable_uniquesuites(const Value& ignored);
  Value disable_uniquesuites(const Value& ignored);
  Value enable_alignment(const Value& ignored);
  Value disable_alignment(const Value& ignored);
  Value enable_traceback(const Value& ignored);
  Value disable_traceback(const Value& ignored);
  Value disable_count_common_result_summary(const Value& ignored);
  // {errors: int, jobs: int}, both optional: stores the present ones in the suite's max
  // record; nil. A member of another type fails the check before anything is stored.
  Value set_max(const Value& request);

  // --- The parts, for the request helpers and tests ------------------------------------
  ServerState& state() { return state_; }
  const ServerState& state() const { return state_; }
  InvalidRequestPolicy& policy() { return policy_; }
  ServerProcess& process() { return process_; }
  const ServerProcess& process() const { return process_; }

  // What trace lines show for the server object.
  std::string self_text() const;

 private:
  ServerState state_;
  InvalidRequestPolicy policy_;
  ServerProcess process_;
};

// number as text, zero-filled on the left (after a sign) to three characters.
std::string pad_number(const Value& number);

}  // namespace ostrel
