// The results files of a job: the jobSummary digest of the test suite, and the writing of
// a report tree as a whole file. Called by the report requests on the serving thread; the
// tree is only read.
#pragma once

#include <string>

#include "ostrel/core/xml_tree.hpp"
#include "ostrel/testsuite/test_suite.hpp"

namespace ostrel {

// A new document whose root is the jobSummary element of suite: archive and product-tree
// attributes, job name, image, the counters, times, testbed, release, submitter,
// debugProfile and one host element per host (one empty one without hosts).
// Throws what the suite's fields raise when one is missing.
XmlDocPtr results_summary_dom(const TestSuite& suite);

// Writes the report text of root as the whole file at path, streamed to a temporary file
// beside it that replaces the file only once complete. Throws OSError.
void write_report_file(const std::string& path, XmlNode root);

}  // namespace ostrel
