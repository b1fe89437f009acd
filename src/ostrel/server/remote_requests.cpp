// The table of remote requests. To offer a request, declare it in report_server.hpp and
// add one row below: OSTREL_REQUEST(name, kTraced or kUntraced, "help text"). The number
// of parameters comes from the operation's signature. A traced request wraps its own body
// in log_it; the row says so, and the table test checks it.
#include "ostrel/server/remote_requests.hpp"

#include <mutex>
#include <utility>

#include "ostrel/core/text.hpp"
#include "ostrel/exceptions/ostrel_faults.hpp"
#include "ostrel/rpc/fault_info.hpp"
#include "ostrel/server/report_server.hpp"

namespace ostrel {

namespace {

constexpr bool kTraced = true;
constexpr bool kUntraced = false;

template <class... A>
constexpr int arity_of(Value (ReportServer::*)(A...)) {
  return sizeof...(A);
}

template <class... A>
Value invoke(ReportServer& server, Value (ReportServer::*op)(A...), const List& params) {
  return [&]<size_t... I>(std::index_sequence<I...>) {
    return (server.*op)(params[I]...);
  }(std::index_sequence_for<A...>{});
}

// One row: the operation's name, its parameter count, the traced flag and the help text.
#define OSTREL_REQUEST(op, traced, help)                                                   \
  RemoteRequest {                                                                          \
    #op, arity_of(&ReportServer::op), traced, help,                                        \
        [](ReportServer& s, const List& p) { return invoke(s, &ReportServer::op, p); }     \
  }

const RemoteRequest kRequests[] = {
    // Registry and strictness.
    OSTREL_REQUEST(set_mode, kUntraced, "set_mode({mode}) selects strict or lenient handling of invalid requests."),
    OSTREL_REQUEST(register_client, kTraced,
                   "register_client(clienthost, pid, parenthost, parentpid) registers a client under its parent."),
    OSTREL_REQUEST(get_stack_size, kUntraced, "get_stack_size(any) => the number of open contexts of all clients."),
    OSTREL_REQUEST(stop_client, kUntraced,
                   "stop_client(clienthost, pid) closes the contexts of a client and its descendants and "
                   "terminates them."),
    OSTREL_REQUEST(stop_open_contexts, kUntraced,
                   "stop_open_contexts(any) closes what each client holds above its parent's context."),
    // Connection test and report options.
    OSTREL_REQUEST(test_connection, kUntraced, "test_connection() => True when the server answers."),
    OSTREL_REQUEST(enable_rerun, kTraced, "enable_rerun(any) sets the suite's rerun option."),
    OSTREL_REQUEST(disable_rerun, kTraced, "disable_rerun(any) clears the suite's rerun option."),
    OSTREL_REQUEST(enable_uniquetid, kTraced, "enable_uniquetid(any) sets the suite's uniquetid option."),
    OSTREL_REQUEST(disable_uniquetid, kTraced, "disable_uniquetid(any) clears the suite's uniquetid option."),
    OSTREL_REQUEST(enable_sort, kTraced, "enable_sort(any) sets the report option sort."),
    OSTREL_REQUEST(disable_sort, kTraced, "disable_sort(any) clears the report option sort."),
    OSTREL_REQUEST(enable_outofrange, kTraced, "enable_outofrange(any) sets the report option outofrange."),
    OSTREL_REQUEST(disable_outofrange, kTraced, "disable_outofrange(any) clears the report option outofrange."),
    OSTREL_REQUEST(enable_uniquesuites, kTraced, "enable_uniquesuites(any) sets the report option uniquesuites."),
    OSTREL_REQUEST(disable_uniquesuites, kTraced,
                   "disable_uniquesuites(any) clears the report option uniquesuites."),
    OSTREL_REQUEST(enable_alignment, kTraced, "enable_alignment(any) sets the Pilo option alignment."),
    OSTREL_REQUEST(disable_alignment, kTraced, "disable_alignment(any) clears the Pilo option alignment."),
    OSTREL_REQUEST(enable_traceback, kTraced, "enable_traceback(any) sets the Pilo option traceback."),
    OSTREL_REQUEST(disable_traceback, kTraced, "disable_traceback(any) clears the Pilo option traceback."),
    OSTREL_REQUEST(disable_count_common_result_summary, kTraced,
                   "disable_count_common_result_summary(any) stops counting common-section results."),
    OSTREL_REQUEST(set_max, kTraced, "set_max({errors, jobs}) sets the suite's error and job limits."),
    // Suite, job run, test scripts, testcases, subtests, results and attributes.
    OSTREL_REQUEST(start_testsuite, kTraced,
                   "start_testsuite({jobname, submitter, archivefile}) opens the test suite."),
    OSTREL_REQUEST(stop_testsuite, kTraced, "stop_testsuite({}) closes the test suite."),
    OSTREL_REQUEST(start_jobrun, kTraced, "start_jobrun({}) opens the suite's job run."),
    OSTREL_REQUEST(stop_jobrun, kTraced, "stop_jobrun({}) closes the job run."),
    OSTREL_REQUEST(start_testscript, kTraced,
                   "start_testscript({logfilepath, taskid, logging}) opens a test script in the job run."),
    OSTREL_REQUEST(stop_testscript, kTraced, "stop_testscript({}) closes the test script."),
    OSTREL_REQUEST(start_testcase, kTraced, "start_testcase({tcid, logfilepath, ...}) opens a testcase."),
    OSTREL_REQUEST(stop_testcase, kTraced, "stop_testcase({result}) sets the result and closes the testcase."),
    OSTREL_REQUEST(start_subtest, kTraced, "start_subtest({subtcid, logfilepath, ...}) opens a subtest."),
    OSTREL_REQUEST(stop_subtest, kTraced, "stop_subtest({result}) sets the result and closes the subtest."),
    OSTREL_REQUEST(set_result, kTraced, "set_result({result}) stores and counts the current context's result."),
    OSTREL_REQUEST(set_attribute, kTraced,
                   "set_attribute({mailFiles, archivefile, xref, id, description}) updates the current element."),
    // Script sections, common sections, shared subsections and steps.
    OSTREL_REQUEST(start_scriptsection, kTraced,
                   "start_scriptsection({sectionid, logfilepath, ...}) opens a section of the current testcase, "
                   "subtest or test script."),
    OSTREL_REQUEST(stop_scriptsection, kTraced, "stop_scriptsection({result}) sets the result and closes the section."),
    OSTREL_REQUEST(start_commonsetup, kTraced, "start_commonsetup({logfilepath, ...}) opens the common setup."),
    OSTREL_REQUEST(stop_commonsetup, kTraced, "stop_commonsetup({result}) closes the common setup."),
    OSTREL_REQUEST(start_commonverify, kTraced, "start_commonverify({logfilepath, ...}) opens the common verify."),
    OSTREL_REQUEST(stop_commonverify, kTraced, "stop_commonverify({result}) closes the common verify."),
    OSTREL_REQUEST(start_commonmodify, kTraced, "start_commonmodify({logfilepath, ...}) opens the common modify."),
    OSTREL_REQUEST(stop_commonmodify, kTraced, "stop_commonmodify({result}) closes the common modify."),
    OSTREL_REQUEST(start_commoncleanup, kTraced,
                   "start_commoncleanup({logfilepath, ...}) opens the common cleanup."),
    OSTREL_REQUEST(stop_commoncleanup, kTraced, "stop_commoncleanup({result}) closes the common cleanup."),
    OSTREL_REQUEST(start_sharedsubsection, kTraced,
                   "start_sharedsubsection({name, logfilepath, ...}) opens a subsection of the current common "
                   "section."),
    OSTREL_REQUEST(stop_sharedsubsection, kTraced,
                   "stop_sharedsubsection({result}) sets the result and closes the subsection."),
    OSTREL_REQUEST(start_scriptstep, kTraced,
                   "start_scriptstep({id, index, logfilepath, name, continue_}) opens a step."),
    OSTREL_REQUEST(stop_scriptstep, kTraced, "stop_scriptstep({result}) stores the result as sent and closes the step."),
    // Log view and Vantry export.
    OSTREL_REQUEST(generate_html_logs, kTraced,
                   "generate_html_logs({file}) writes the log-view page of the caller's test suite to file."),
    OSTREL_REQUEST(set_vantryextra, kUntraced,
                   "set_vantryextra({name: value, ...}) sets custom Vantry attributes of the current testcase or "
                   "subtest."),
    OSTREL_REQUEST(set_vantry, kUntraced,
                   "set_vantry({dnsname, post, bgPost, attributes}) sets the suite's Vantry settings."),
    OSTREL_REQUEST(generate_vantry_results, kUntraced,
                   "generate_vantry_results() => [global, [result, ...], summary] Vantry records of the job."),
    RemoteRequest{"generate_vantry_report", rpc::Arity(0, 1), kTraced,
                  "generate_vantry_report([{filename, post, dns, vantry_user, ...}]) writes the Vantry result file "
                  "and imports it when post is set.",
                  [](ReportServer& s, const List& p) { return s.generate_vantry_report(p.empty() ? Value() : p[0]); }},
};

#undef OSTREL_REQUEST

// A fault's text as the client reads faultString.
std::string fault_text(const Value& text) { return text.is_text() ? text.as_text() : plain_text(text); }

}  // namespace

std::span<const RemoteRequest> remote_requests() { return kRequests; }

const RemoteRequest* find_remote_request(std::string_view name) {
  for (const RemoteRequest& r : kRequests) {
    if (r.name == name) return &r;
  }
  return nullptr;
}

void install_fault_converter() {
  static std::once_flag once;
  std::call_once(once, [] {
    rpc::register_fault_converter([](const std::exception& e) -> std::optional<rpc::FaultInfo> {
      auto* fault = dynamic_cast<const Fault*>(&e);
      if (!fault) return std::nullopt;
      return rpc::FaultInfo{fault->faultCode(), fault_text(fault->faultString())};
    });
  });
}

void register_remote_requests(ReportServer& server, rpc::DispatchTable& table) {
  install_fault_converter();
  for (const RemoteRequest& r : kRequests) {
    // The requests trace themselves, so the table adds no tracing of its own.
    table.add({std::string(r.name), r.arity, false, std::string(r.help),
               [&server, call = r.call](const List& params) { return call(server, params); }});
  }
}

}  // namespace ostrel
