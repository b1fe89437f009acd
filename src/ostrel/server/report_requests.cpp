// The report writers' requests: the results files, the JUnit report with its HTML snippet,
// the script report and the diagnostics report.
#include "ostrel/core/atomic_file.hpp"
#include "ostrel/core/junit_writer.hpp"
#include "ostrel/core/xml_printer.hpp"
#include "ostrel/reports/job_reports.hpp"
#include "ostrel/reports/results_files.hpp"
#include "ostrel/reports/xunit_report.hpp"
#include "ostrel/server/report_server.hpp"
#include "ostrel/server/request_steps.hpp"

namespace ostrel {

namespace {

// No pid or clienthost rule here, unlike client_rules(): the xunit request looks up no client and
// reads the suite straight from the state.
const ArgRules kXunitRules = {{"lorix_url", kOptional, kText}};

// The directory and a file name joined by one path separator.
std::string join(const std::string& dir, const char* name) {
  // An empty dir must leave before back(), which is undefined on an empty string. Both "logs" and
  // "logs/" with "xunit.xml" give "logs/xunit.xml".
  if (dir.empty()) return name;
  return dir.back() == '/' ? dir + name : dir + "/" + name;
}

}  // namespace

Value ReportServer::generate_xml_reports(const Value& request) {
  return traced_request(*this, "generate_xml_reports", request, [&]() -> Value {
    // The check must come first: pid is mandatory in client_rules(), so the find("pid") below can
    // be dereferenced.
    ArgChecker::validate(client_rules(), request.as_map());
    XmlDocPtr details = generate_resultsdetails_dom(*request.as_map().find("pid"));
    write_report_file(join(state_.logsdir, "ResultsDetails.xml"), details->root());
    // Runs only once the details file is written. An exception here leaves the new details beside
    // the earlier summary.
    write_file_atomically(join(state_.logsdir, "ResultsSummary.xml"), generate_resultssummary().as_text());
    return nullptr;
  });
}

Value ReportServer::generate_resultsdetails(const Value& pid) {
  // The temporary document lives until the end of the full expression, so its root stays valid
  // while it is printed.
  return print_report_xml(generate_resultsdetails_dom(pid)->root());
}

Value ReportServer::generate_resultssummary() {
  return print_report_xml(results_summary_dom(state_.ostrel->testsuite())->root());
}

XmlDocPtr ReportServer::generate_resultsdetails_dom(const Value&) { return state_.ostrel->generate_dom(); }

Value ReportServer::generate_xunit(const Value& request) {
  return traced_request(*this, "generate_xunit", request, [&]() -> Value {
    const Mapping& args = request.as_map();
    ArgChecker::validate(kXunitRules, args);
    state_.log->info("Generating xunit report files");
    const TestSuite& suite = state_.ostrel->testsuite();
    // The whole text is built before the write is entered, so an exception while building it
    // leaves the earlier xunit.xml alone. The HTML is built only afterwards, so a failure there
    // leaves a new xunit.xml beside the old report.html.
    write_file_atomically(join(state_.logsdir, "xunit.xml"),
                          junit::to_xml_report_string(xunit_suites(suite, args, *state_.log), "UTF-8"));
    write_file_atomically(join(state_.logsdir, "report.html"), report_html(suite, args));
    return nullptr;
  });
}

Value ReportServer::generate_script_report(const Value& request) {
  ContextRequest req(*this, request, client_rules());
  // Null both when the caller has no context and when the context is of another kind; the two
  // cases get the same answer.
  auto jobrun = req.current_as<JobRun>();
  return jobrun ? script_report(*jobrun) : Value();
}

Value ReportServer::generate_diagnostics_report(const Value& request) {
  ContextRequest req(*this, request, client_rules());
  auto suite = req.current_as<TestSuite>();
  // A wrong context goes to the policy here, so strict mode can throw, whereas
  // generate_script_report answers a plain nil.
  return suite ? diagnostics_report(*suite) : req.refuse_operation(" generate diagnostics report ");
}

}  // namespace ostrel
