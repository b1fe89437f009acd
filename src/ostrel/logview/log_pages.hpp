// The log-view page of a test suite: page_info gathers the page's values from the
// report tree and the sections' log slices, generate_html renders them with the page
// template. Stateless; reads the tree, the log files and the template and writes
// nothing. Called by the log-view request while the suite is its caller's context.
#pragma once

#include <string>

#include "ostrel/core/value.hpp"
#include "ostrel/results/result_counter.hpp"
#include "ostrel/results/test_result.hpp"

namespace ostrel {

// Passed, combined in turn with Failed, Errored, Aborted, Blocked and Skipped for each of
// the counters failed, errored, aborted, blocked and skipped that is not 0.
results::TestResult get_overall_result(const results::ResultCounter& summary);

// The page's values: "testscripts" (an entry per test script, each with its "testcases":
// common setup sections, testcases and common cleanup sections with their "sections"
// and log slices), "context", "runtime", "date", "overall_result", "total_pass",
// "total_fail" and "end_time". Throws the first failure: AttributeError for a context
// that is no test suite, the errors of read_log_slice, TypeError for a value of the
// wrong kind.
Mapping page_info(const NodePtr& context);

// The rendered page of the suite context: the page template rendered with page_info. A
// template that leaves the test scripts to the page writer gets every value but
// "testscripts", and the writer writes each entry as it is built, so the job's entries are
// never held all at once. Throws what page_info and LogViewTemplate throw; where both
// would, what page_info throws.
std::string generate_html(const NodePtr& context);

}  // namespace ostrel
