// The entries of the log-view page, built from the job one at a time: a script entry per
// test script and a test entry per common setup section, testcase and common cleanup
// section, each test entry with its sections and their log slices. page_info gathers them
// all; the page writer writes each as it comes and drops it. Stateless.
#pragma once

#include "ostrel/core/value.hpp"
#include "ostrel/toplevel/ostrel_node.hpp"

namespace ostrel {

// Receives the page's entries in page order, each whole: a script entry (its "testcases"
// left empty), then the test entries of that script, then the end of the script.
class PageEntries {
 public:
  virtual ~PageEntries() = default;
  virtual void script(Mapping entry) = 0;
  virtual void test(Mapping entry) = 0;
  virtual void end_script() = 0;
};

// Hands the entries of the job run's test scripts to to, in page order. A script entry has
// "name", "id", "runtime", "initinfo" and "testcases"; a test entry "name", "id", "result",
// "runtime", "initinfo", "sections" (each {"data": section, "result", "logs": {"data": log
// slice, "height"}}), "display_name" and, for a testcase, "metadata" (its versions).
// Throws the first failure: AttributeError for an element that lacks a field, the errors
// of read_log_slice, TypeError for a value of the wrong kind.
void walk_page_entries(const OstrelNode& jobrun, PageEntries& to);

}  // namespace ostrel
