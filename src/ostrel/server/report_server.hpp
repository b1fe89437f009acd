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
#include <initializer_list>
#include <memory>
#include <string>

#include "ostrel/core/value.hpp"
#include "ostrel/server/invalid_requests.hpp"
#include "ostrel/server/server_process.hpp"
#include "ostrel/server/server_state.hpp"

namespace ostrel {

class InfraHandlerSection;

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

  // --- Handler sections, harness handlers and the clean section (handler_requests.cpp,
  // harness_requests.cpp, clean_requests.cpp). Each takes one request struct and answers
  // nil, or what the invalid-request policy answers; their stops are declared with the
  // other stops below.
  // A handler section of the kind under the current context of its parent kind: the suite
  // (setup, prerun, postrun, report), the test script (pretest, posttest), the testcase
  // (pretestcase, posttestcase), the testcase or subtest (caseresult).
  Value start_setuphandler(const Value& request);
  Value start_prerunhandler(const Value& request);
  Value start_postrunhandler(const Value& request);
  Value start_reporthandler(const Value& request);
  Value start_pretesthandler(const Value& request);
  Value start_posttesthandler(const Value& request);
  Value start_pretestcasehandler(const Value& request);
  Value start_posttestcasehandler(const Value& request);
  Value start_caseresulthandler(const Value& request);
  // The shared open of the handler sections: in cur_ctx, which must be of one of
  // valid_contexts and hold no section of tag by the name that the new one gets, a
  // started section, its slice on logfilepath or else on the parent's log file, pushed on
  // the caller's own stack. The caller stores it on the parent. nullptr when refused
  // (strict refusals throw). Untraced.
  std::shared_ptr<InfraHandlerSection> _start_infrahandlersection(
      Name tag, const Value& name, const NodePtr& cur_ctx, std::initializer_list<const CtxKind*> valid_contexts,
      const Value& clienthost, const Value& pid, const Value& logfilepath = nullptr);
  // A harness handler under the current testcase, subtest or script section.
  Value start_orvhandler(const Value& request);
  // Declares a harness handler for the current test script in its init info; opens no
  // context. InvalidOptionError for a type other than "testcase" or "section".
  Value add_testscript_orvhandler(const Value& request);
  // The suite's one clean section, in the test-suite context. Untraced, as stop_clean.
  Value start_clean(const Value& request);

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
  // The whole job, whatever the argument and the caller (reports/job_queries.hpp has the shapes).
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
  // The shared close of the handler sections, called by their stops and by the kind
  // dispatch with the section's own tag; "" closes whatever handler section is current.
  // Traced.
  virtual Value _stop_infrahandlersection(const Value& clienthost, const Value& pid, const Value& tag = "");

  // --- Report writers (report_requests.cpp) -------------------------------------------
  // They read the tree from the root whatever the caller's context, unless said otherwise,
  // and change nothing in it. Files go to the logs directory, each written whole or not at
  // all; a failure of a write leaves the earlier file as it was.
  // {pid, clienthost}: writes ResultsDetails.xml, then ResultsSummary.xml; nil. Traced.
  Value generate_xml_reports(const Value& request);
  // The text of ResultsDetails.xml; pid is ignored.
  Value generate_resultsdetails(const Value& pid);
  // The text of ResultsSummary.xml.
  Value generate_resultssummary();
  // A new tree of the whole report, which the root keeps as its last built tree; pid is
  // ignored. It has no XML-RPC form, so a remote call of it fails.
  XmlDocPtr generate_resultsdetails_dom(const Value& pid);
  // {lorix_url (optional text)}: writes xunit.xml, then report.html; nil. Traced.
  Value generate_xunit(const Value& request);
  // {pid, clienthost}: the outline of the job run's test scripts, or nil when the caller's
  // current context is not the job run.
  Value generate_script_report(const Value& request);
  // {pid, clienthost}: the diagnostics of the whole job; from a caller whose current
  // context is not the test suite, what the invalid-request policy answers.
  Value generate_diagnostics_report(const Value& request);

  // --- Log view and Vantry export (logview_requests.cpp, vantry_requests.cpp) ---------
  // {file}: writes the page of the caller's test suite to file, replacing it only once
  // the whole page is written; nil, also when the caller has no context. Traced.
  Value generate_html_logs(const Value& request);
  // {name: value, ...}: stores the values upper-cased as custom Vantry attributes of the
  // current testcase or subtest; nil, or what the invalid-request policy answers.
  Value set_vantryextra(const Value& request);
  // {dnsname, post, bgPost, attributes, ...}: hands the members to the Vantry settings of
  // the suite above the current context; nil, or what the invalid-request policy answers.
  Value set_vantry(const Value& request);
  // The Vantry records of the whole job: [global fields, [result fields, ...], summary
  // fields], each record as a struct.
  Value generate_vantry_results();
  // The Vantry result record of the testcase or subtest that test holds, as a struct;
  // TypeError for any other value (from a remote call always: it sends no element).
  Value get_vantry_resultrecord(const Value& test);
  // {filename, post, dns, vantry_user, ...}, nil for none: writes the Vantry result file
  // into the logs directory; when post asks for it, imports it and answers whether the
  // importer succeeded, else nil. Traced.
  Value generate_vantry_report(const Value& request);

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
  const std::string& self_text() const { return self_text_; }

  // The directory of the developer programs, ending with "/": the setting
  // OSTREL_SCRIPTS_DIR, by default the directory of the running program.
  static std::string _serverlocation();

 private:
  ServerState state_;
  InvalidRequestPolicy policy_;
  ServerProcess process_;
  std::string self_text_;  // "<ReportServer object at 0x...>", made once
};

}  // namespace ostrel
