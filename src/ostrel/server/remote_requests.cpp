// The table of remote requests. To offer a request, declare it in report_server.hpp and
// add one row below: OSTREL_REQUEST(name, "help text"). The number of parameters comes
// from the operation's signature.
#include "ostrel/server/remote_requests.hpp"

#include <mutex>
#include <utility>

#include "ostrel/core/error.hpp"
#include "ostrel/core/logging.hpp"
#include "ostrel/core/text.hpp"
#include "ostrel/exceptions/ostrel_faults.hpp"
#include "ostrel/rpc/fault_info.hpp"
#include "ostrel/server/report_server.hpp"

namespace ostrel {

namespace {

// Deduces the parameter pack from the type of the member pointer, so the pointer itself is left
// unnamed and the count is available at compile time. The pattern accepts non-const members that
// return Value. An operation with another return type, a const qualifier or an overload of the
// same name does not compile in an OSTREL_REQUEST row and needs a row written by hand.
template <class... A>
constexpr int arity_of(Value (ReportServer::*)(A...)) {
  // An operation declared with one const Value& gives 1, and one without parameters gives 0. A
  // default argument is still counted as a parameter, so a request whose argument may be left out
  // needs a row with its own rpc::Arity, as generate_xunit has.
  return sizeof...(A);
}

// Spreads the list of received parameters over the separate arguments of the operation. It
// compares no counts itself: params must hold at least as many elements as the operation has
// parameters, which rests on the arity that the same row hands to the dispatch table. Elements
// beyond that number would be ignored here.
template <class... A>
Value invoke(ReportServer& server, Value (ReportServer::*op)(A...), const List& params) {
  // The lambda exists to turn the pack A into the indices 0 to n-1, which index_sequence_for
  // supplies. It is called on the spot, so capturing the arguments by reference is enough.
  return [&]<size_t... I>(std::index_sequence<I...>) {
    // With three parameters this expands to (server.*op)(params[0], params[1], params[2]), and
    // with none to (server.*op)(), which leaves params unread.
    return (server.*op)(params[I]...);
  }(std::index_sequence_for<A...>{});
}

// One row: the operation's name, its parameter count and the help text.
#define OSTREL_REQUEST(op, help)                                                       \
  RemoteRequest {                                                                      \
    #op, arity_of(&ReportServer::op), help,                                            \
        [](ReportServer& s, const List& p) { return invoke(s, &ReportServer::op, p); } \
  }

// The one source for lookup and registration, so a row added here is offered by both.
// OSTREL_REQUEST turns the operation's name into the remote name, which means that renaming a
// method also renames the request that clients call. Names must stay unique: with two equal ones
// find_remote_request returns the earlier row, while register_remote_requests adds both to the
// dispatch table. Rows written out by hand are for requests whose parameter count or result does
// not follow from the signature.
const RemoteRequest kRequests[] = {
    // Registry and strictness.
    OSTREL_REQUEST(set_mode, "set_mode({mode}) selects strict or lenient handling of invalid requests."),
    OSTREL_REQUEST(register_client,
                   "register_client(clienthost, pid, parenthost, parentpid) registers a client under its parent."),
    OSTREL_REQUEST(get_stack_size, "get_stack_size(any) => the number of open contexts of all clients."),
    OSTREL_REQUEST(stop_client,
                   "stop_client(clienthost, pid) closes the contexts of a client and its descendants and "
                   "terminates them."),
    OSTREL_REQUEST(stop_open_contexts,
                   "stop_open_contexts(any) closes what each client holds above its parent's context."),
    // Connection test and report options.
    OSTREL_REQUEST(test_connection, "test_connection() => True when the server answers."),
    OSTREL_REQUEST(enable_rerun, "enable_rerun(any) sets the suite's rerun option."),
    OSTREL_REQUEST(disable_rerun, "disable_rerun(any) clears the suite's rerun option."),
    OSTREL_REQUEST(enable_uniquetid, "enable_uniquetid(any) sets the suite's uniquetid option."),
    OSTREL_REQUEST(disable_uniquetid, "disable_uniquetid(any) clears the suite's uniquetid option."),
    OSTREL_REQUEST(enable_sort, "enable_sort(any) sets the report option sort."),
    OSTREL_REQUEST(disable_sort, "disable_sort(any) clears the report option sort."),
    OSTREL_REQUEST(enable_outofrange, "enable_outofrange(any) sets the report option outofrange."),
    OSTREL_REQUEST(disable_outofrange, "disable_outofrange(any) clears the report option outofrange."),
    OSTREL_REQUEST(enable_uniquesuites, "enable_uniquesuites(any) sets the report option uniquesuites."),
    OSTREL_REQUEST(disable_uniquesuites, "disable_uniquesuites(any) clears the report option uniquesuites."),
    OSTREL_REQUEST(enable_alignment, "enable_alignment(any) sets the Pilo option alignment."),
    OSTREL_REQUEST(disable_alignment, "disable_alignment(any) clears the Pilo option alignment."),
    OSTREL_REQUEST(enable_traceback, "enable_traceback(any) sets the Pilo option traceback."),
    OSTREL_REQUEST(disable_traceback, "disable_traceback(any) clears the Pilo option traceback."),
    OSTREL_REQUEST(disable_count_common_result_summary,
                   "disable_count_common_result_summary(any) stops counting common-section results."),
    OSTREL_REQUEST(set_max, "set_max({errors, jobs}) sets the suite's error and job limits."),
    // Suite, job run, test scripts, testcases, subtests, results and attributes.
    OSTREL_REQUEST(start_testsuite, "start_testsuite({jobname, submitter, archivefile}) opens the test suite."),
    OSTREL_REQUEST(stop_testsuite, "stop_testsuite({}) closes the test suite."),
    OSTREL_REQUEST(start_jobrun, "start_jobrun({}) opens the suite's job run."),
    OSTREL_REQUEST(stop_jobrun, "stop_jobrun({}) closes the job run."),
    OSTREL_REQUEST(start_testscript,
                   "start_testscript({logfilepath, taskid, logging}) opens a test script in the job run."),
    OSTREL_REQUEST(stop_testscript, "stop_testscript({}) closes the test script."),
    OSTREL_REQUEST(start_testcase, "start_testcase({tcid, logfilepath, ...}) opens a testcase."),
    OSTREL_REQUEST(stop_testcase, "stop_testcase({result}) sets the result and closes the testcase."),
    OSTREL_REQUEST(start_subtest, "start_subtest({subtcid, logfilepath, ...}) opens a subtest."),
    OSTREL_REQUEST(stop_subtest, "stop_subtest({result}) sets the result and closes the subtest."),
    OSTREL_REQUEST(set_result, "set_result({result}) stores and counts the current context's result."),
    OSTREL_REQUEST(set_attribute,
                   "set_attribute({mailFiles, archivefile, xref, id, description}) updates the current element."),
    // Script sections, common sections, shared subsections and steps.
    OSTREL_REQUEST(start_scriptsection,
                   "start_scriptsection({sectionid, logfilepath, ...}) opens a section of the current testcase, "
                   "subtest or test script."),
    OSTREL_REQUEST(stop_scriptsection, "stop_scriptsection({result}) sets the result and closes the section."),
    OSTREL_REQUEST(start_commonsetup, "start_commonsetup({logfilepath, ...}) opens the common setup."),
    OSTREL_REQUEST(stop_commonsetup, "stop_commonsetup({result}) closes the common setup."),
    OSTREL_REQUEST(start_commonverify, "start_commonverify({logfilepath, ...}) opens the common verify."),
    OSTREL_REQUEST(stop_commonverify, "stop_commonverify({result}) closes the common verify."),
    OSTREL_REQUEST(start_commonmodify, "start_commonmodify({logfilepath, ...}) opens the common modify."),
    OSTREL_REQUEST(stop_commonmodify, "stop_commonmodify({result}) closes the common modify."),
    OSTREL_REQUEST(start_commoncleanup, "start_commoncleanup({logfilepath, ...}) opens the common cleanup."),
    OSTREL_REQUEST(stop_commoncleanup, "stop_commoncleanup({result}) closes the common cleanup."),
    OSTREL_REQUEST(start_sharedsubsection,
                   "start_sharedsubsection({name, logfilepath, ...}) opens a subsection of the current common "
                   "section."),
    OSTREL_REQUEST(stop_sharedsubsection, "stop_sharedsubsection({result}) sets the result and closes the subsection."),
    OSTREL_REQUEST(start_scriptstep, "start_scriptstep({id, index, logfilepath, name, continue_}) opens a step."),
    OSTREL_REQUEST(stop_scriptstep, "stop_scriptstep({result}) stores the result as sent and closes the step."),
    // Report writers.
    OSTREL_REQUEST(generate_xml_reports,
                   "generate_xml_reports({}) writes ResultsDetails.xml and ResultsSummary.xml."),
    OSTREL_REQUEST(generate_resultsdetails,
                   "generate_resultsdetails(pid) => the text of ResultsDetails.xml."),
    OSTREL_REQUEST(generate_resultssummary, "generate_resultssummary() => the text of ResultsSummary.xml."),
    // The tree is built, and has no XML-RPC form.
    RemoteRequest{"generate_resultsdetails_dom", 1,
                  "generate_resultsdetails_dom(pid) builds the report tree, which cannot be sent.",
                  [](ReportServer& s, const List& p) -> Value {
                    // The tree is built first and then dropped, so an error raised while building
                    // it reaches the caller in place of the TypeError below. The index relies on
                    // the row's arity of 1.
                    s.generate_resultsdetails_dom(p[0]);
                    // Each call whose build succeeds ends here. As the lambda has no return
                    // statement, its type must be spelled out as Value, or it would be deduced as
                    // void and not fit the other rows.
                    throw TypeError("cannot marshal <class 'XmlDoc'> objects");
                  }},
    // The struct is optional: none counts as an empty one.
    RemoteRequest{"generate_xunit", rpc::Arity(0, 1),
                  "generate_xunit([{lorix_url}]) writes xunit.xml and report.html.",
                  [](ReportServer& s, const List& p) { return s.generate_xunit(p.empty() ? Value(Mapping{}) : p[0]); }},
    OSTREL_REQUEST(generate_script_report,
                   "generate_script_report({}) => the outline of the job run's test scripts."),
    OSTREL_REQUEST(generate_diagnostics_report,
                   "generate_diagnostics_report({}) => the diagnostics of the whole job."),
    // Log view and Vantry export.
    OSTREL_REQUEST(generate_html_logs,
                   "generate_html_logs({file}) writes the log-view page of the caller's test suite to file."),
    OSTREL_REQUEST(set_vantryextra,
                   "set_vantryextra({name: value, ...}) sets custom Vantry attributes of the current testcase or "
                   "subtest."),
    OSTREL_REQUEST(set_vantry,
                   "set_vantry({dnsname, post, bgPost, attributes}) sets the suite's Vantry settings."),
    OSTREL_REQUEST(generate_vantry_results,
                   "generate_vantry_results() => [global, [result, ...], summary] Vantry records of the job."),
    OSTREL_REQUEST(get_vantry_resultrecord,
                   "get_vantry_resultrecord(test) => the Vantry result record of a testcase or subtest element."),
    RemoteRequest{"generate_vantry_report", rpc::Arity(0, 1),
                  "generate_vantry_report([{filename, post, dns, vantry_user, ...}]) writes the Vantry result file "
                  "and imports it when post is set.",
                  [](ReportServer& s, const List& p) { return s.generate_vantry_report(p.empty() ? Value() : p[0]); }},
    // Handler sections, harness handlers and the clean section.
    OSTREL_REQUEST(start_setuphandler, "start_setuphandler({name, logfilepath}) opens a setup handler in the suite."),
    OSTREL_REQUEST(stop_setuphandler, "stop_setuphandler({}) closes the current setup handler."),
    OSTREL_REQUEST(start_prerunhandler,
                   "start_prerunhandler({name, logfilepath}) opens a prerun handler in the suite."),
    OSTREL_REQUEST(stop_prerunhandler, "stop_prerunhandler({}) closes the current prerun handler."),
    OSTREL_REQUEST(start_postrunhandler,
                   "start_postrunhandler({name, logfilepath}) opens a postrun handler in the suite."),
    OSTREL_REQUEST(stop_postrunhandler, "stop_postrunhandler({}) closes the current postrun handler."),
    OSTREL_REQUEST(start_reporthandler,
                   "start_reporthandler({name, logfilepath}) opens the suite's report handler."),
    OSTREL_REQUEST(stop_reporthandler, "stop_reporthandler({}) closes the current report handler."),
    OSTREL_REQUEST(start_pretesthandler,
                   "start_pretesthandler({name, logfilepath}) opens a pretest handler in the test script."),
    OSTREL_REQUEST(stop_pretesthandler, "stop_pretesthandler({}) closes the current pretest handler."),
    OSTREL_REQUEST(start_posttesthandler,
                   "start_posttesthandler({name, logfilepath}) opens a posttest handler in the test script."),
    OSTREL_REQUEST(stop_posttesthandler, "stop_posttesthandler({}) closes the current posttest handler."),
    OSTREL_REQUEST(start_pretestcasehandler,
                   "start_pretestcasehandler({name, logfilepath}) opens a pretestcase handler in the testcase."),
    OSTREL_REQUEST(stop_pretestcasehandler, "stop_pretestcasehandler({}) closes the current pretestcase handler."),
    OSTREL_REQUEST(start_posttestcasehandler,
                   "start_posttestcasehandler({name, logfilepath}) opens a posttestcase handler in the testcase."),
    OSTREL_REQUEST(stop_posttestcasehandler,
                   "stop_posttestcasehandler({}) closes the current posttestcase handler."),
    OSTREL_REQUEST(start_caseresulthandler,
                   "start_caseresulthandler({name, logfilepath}) opens a caseresult handler in the testcase or "
                   "subtest."),
    OSTREL_REQUEST(stop_caseresulthandler, "stop_caseresulthandler({}) closes the current caseresult handler."),
    OSTREL_REQUEST(start_orvhandler,
                   "start_orvhandler({name, condition}) opens a harness handler in the current testcase, subtest or "
                   "section."),
    OSTREL_REQUEST(stop_orvhandler, "stop_orvhandler({}) closes the current harness handler."),
    OSTREL_REQUEST(add_testscript_orvhandler,
                   "add_testscript_orvhandler({name, criteria, type}) declares a harness handler for the test "
                   "script."),
    OSTREL_REQUEST(start_clean, "start_clean({logfilepath}) opens the suite's one clean section."),
    OSTREL_REQUEST(stop_clean, "stop_clean({}) closes the clean section."),
    // Run information, suite information, summaries and queries.
    OSTREL_REQUEST(set_runinfo, "set_runinfo({...}) hands the struct to the current context's run information."),
    OSTREL_REQUEST(set_initinfo, "set_initinfo({...}) hands the struct to the current context's init information."),
    OSTREL_REQUEST(set_ancestor_initinfo,
                   "set_ancestor_initinfo({generations, ...}) hands the struct to the init information of the "
                   "element that many parents up (default 1)."),
    OSTREL_REQUEST(add_userfield, "add_userfield({name, value}) records a user field in the run information."),
    OSTREL_REQUEST(abort, "abort({condition, abortfile}) records an abort in the run information."),
    OSTREL_REQUEST(pause, "pause({condition, pausefile}) records a pause in the run information."),
    OSTREL_REQUEST(unpause, "unpause({}) ends the pause in the run information."),
    OSTREL_REQUEST(add_checkpoint, "add_checkpoint({name, result}) adds a checkpoint to the current section."),
    OSTREL_REQUEST(set_zolt, "set_zolt({path, version, ...}) fills the suite's product-family tree."),
    OSTREL_REQUEST(add_zolt_packages,
                   "add_zolt_packages({packages}) adds [name, version] pairs to the product-family tree."),
    OSTREL_REQUEST(set_summary,
                   "set_summary({aborted, passed, ...}) sets counters of the current suite or test script."),
    OSTREL_REQUEST(abort_testsuite, "abort_testsuite({time, type}) records that the test suite was aborted."),
    OSTREL_REQUEST(set_sectiontype,
                   "set_sectiontype({unittest}) switches the counting of results set in plain sections."),
    OSTREL_REQUEST(get_summary, "get_summary({}) => the counters of the current context (zeros without any)."),
    OSTREL_REQUEST(get_summary_detail, "get_summary_detail({}) => the counters of the current context, or None."),
    OSTREL_REQUEST(get_testsuite_info, "get_testsuite_info(any) => an empty struct."),
    OSTREL_REQUEST(log_file_contains, "log_file_contains({msg}) => True when the server log holds msg."),
    OSTREL_REQUEST(print_client_tree, "print_client_tree(any) prints the client registry on the server's output."),
    OSTREL_REQUEST(get_tc_result, "get_tc_result({tcid}) => the result of a testcase of the enclosing test script."),
    OSTREL_REQUEST(get_subtc_result,
                   "get_subtc_result({subtcid}) => the result of a subtest of the enclosing test script."),
    OSTREL_REQUEST(get_summary_test,
                   "get_summary_test(any) => per test script, its common sections, testcases and subtests with "
                   "their sections and steps."),
    OSTREL_REQUEST(get_rerun_info,
                   "get_rerun_info(any) => per test script, the upper-cased results of its common sections and "
                   "testcases, and its file."),
    OSTREL_REQUEST(get_results, "get_results(any) => per test script, the result of each testcase and subtest."),
};

#undef OSTREL_REQUEST

}  // namespace

// The span is a view of the static table and copies nothing. It stays valid for the rest of the
// program, and its order is that of the rows above.
std::span<const RemoteRequest> remote_requests() { return kRequests; }

// A linear search by exact, case-sensitive name: "get_summary" does not match the row
// get_summary_detail, since whole names are compared. The pointer refers to the static table, so
// the caller must not delete it and may keep it.
const RemoteRequest* find_remote_request(std::string_view name) {
  for (const RemoteRequest& r : kRequests) {
    // The loop variable has to be a reference. With a copy, this address would point at a local
    // that is gone after the return.
    if (r.name == name) return &r;
  }
  // An unknown name is an ordinary outcome and not an error, so callers must test for nullptr
  // before using the row. An empty name ends here too, as no row has one.
  return nullptr;
}

// Teaches the rpc layer to turn the program's Fault exceptions into fault replies. The flag is
// shared by the whole process, so several servers, even when set up from different threads,
// register the converter once between them. Should the registration throw, call_once leaves the
// flag unset and the next call tries again.
void install_fault_converter() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The converter captures nothing and so depends on no server, which lets it stay registered
    // after the server that first caused its installation is gone.
    rpc::register_fault_converter([](const std::exception& e) -> std::optional<rpc::FaultInfo> {
      // The pointer form of dynamic_cast yields nullptr for a foreign exception instead of
      // throwing, and it also matches classes derived from Fault.
      auto* fault = dynamic_cast<const Fault*>(&e);
      // An empty result means that this converter does not know the exception, which keeps it
      // apart from a fault whose text is empty.
      if (!fault) return std::nullopt;
      // The code is passed on unchanged, while the text goes through plain_text first.
      return rpc::FaultInfo{fault->faultCode(), plain_text(fault->faultString())};
    });
  });
}

// Fills table with one handler per row. A call to get_tc_result, for example, runs the handler,
// which opens a log batch and calls the row's function; that goes through invoke to
// server.get_tc_result(params[0]). The handlers keep a reference to server, so it must outlive
// every use of them. A second call with the same table would add all names again.
void register_remote_requests(ReportServer& server, rpc::DispatchTable& table) {
  // Done before the first handler is added, so no request from this table can run without the
  // converter in place.
  install_fault_converter();
  // Each handler takes its own copy of the row's call and does not refer to the loop variable.
  for (const RemoteRequest& r : kRequests) {
    // The trace lines of one request go to the log together, when it ends.
    table.add({std::string(r.name), r.arity, std::string(r.help), [&server, call = r.call](const List& params) {
                 // This must be a named local declared before the call: an unnamed temporary would
                 // end at its own semicolon, before the request had traced anything. Its
                 // destructor runs after the result is made, and also when the request throws.
                 LogBatch batch;
                 // Exceptions are not caught here. They pass through to the dispatching side,
                 // where the converter installed above can apply to them.
                 return call(server, params);
               }});
  }
}

}  // namespace ostrel
