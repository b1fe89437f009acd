// The log-view page of a test suite: page_info gathers the page's values from the
// report tree and the sections' log slices, generate_html renders them with the page
// template, write_html writes the page into a file as it is made. Stateless; reads the
// tree, the log files and the template. Called by the log-view request while the suite is
// its caller's context.
#pragma once

#include <string>

#include "ostrel/core/value.hpp"
#include "ostrel/logview/page_writer.hpp"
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
// that is no test suite, the errors of LogSlice, TypeError for a value of the wrong kind.
Mapping page_info(const NodePtr& context);

// The rendered page of the suite context, handed to out as it is made: the page template
// rendered with page_info. A template that leaves the test scripts to the page writer gets
// every value but "testscripts", and the writer writes each entry as it is built, so that
// neither the job's entries nor its logs are held. Throws what page_info, LogViewTemplate
// and out throw; where the first two both would, what page_info throws. Out may have been
// given part of the page by then.
void generate_html(const NodePtr& context, const PageOut& out);
// The same page as one text.
std::string generate_html(const NodePtr& context);

// Writes the page into an AtomicFile at path as it is made, which replaces the file only
// once the page is whole; on any failure the file stays as it was and no temporary file is
// left. Throws what generate_html and AtomicFile throw; where both would, what
// generate_html throws.
void write_html(const NodePtr& context, const std::string& path);

}  // namespace ostrel
