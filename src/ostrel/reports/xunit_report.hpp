// The JUnit view of a job and its HTML summary snippet: one suite per test script, one
// case per common section and testcase, links to the Lorix log viewer in the cases that
// did not pass, and the suite's title and counts as HTML. Reads the tree, changes nothing;
// called by generate_xunit on the serving thread.
#pragma once

#include <string>
#include <vector>

#include "ostrel/core/junit_writer.hpp"
#include "ostrel/core/logging.hpp"
#include "ostrel/testscript/test_script.hpp"
#include "ostrel/testsuite/test_suite.hpp"

namespace ostrel {

// The suites of the job run's test scripts, in order; request is the generate_xunit struct
// (its lorix_url builds the links). A case without a usable module is logged at debug
// level on log. Throws what a missing or mistyped field of a case raises.
std::vector<junit::TestSuite> xunit_suites(const TestSuite& suite, const Mapping& request, Logger& log);

// The log link of one case: request's lorix_url ("" when absent), extended by the script's
// task id and the case's name when it is an address beginning with "http".
Value get_lorix_url(const Mapping& request, const TestScript& script, const OstrelNode& element);

// The text of report.html: the suite's name (linked to request's lorix_url when the
// struct has one) and counts, every text from a request escaped as the log page escapes
// a heading (append_html_text).
std::string report_html(const TestSuite& suite, const Mapping& request);

// number as text, zero-filled on the left (after a sign) to three characters, so that
// names that begin with one sort in numeric order up to 999.
std::string pad_number(const Value& number);

// The absolute address of the 48x48 icon that report.html shows: the setting
// OSTREL_REPORT_ICON_URL, else the icon under the schema base address.
std::string report_icon_url();

}  // namespace ostrel
