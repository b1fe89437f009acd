// The Vantry records of a report tree: one global record, one result record per testcase
// and subtest of the job run (each testcase's after its subtests'), and one summary
// record. Reads the tree and the host's name and changes nothing. Called by the Vantry
// requests of the report server.
#pragma once

#include <vector>

#include "ostrel/ostrel.hpp"
#include "vantryclient/records.hpp"

namespace ostrel {

struct VantryResults {
  vantry::GlobalRecord global;
  std::vector<vantry::ResultRecord> results;
  vantry::SummaryRecord summary;
};

// The records of the whole job under root. Throws the first failure while reading the
// tree: TypeError for a suite without start or stop time, AttributeError for a missing
// element, the errors of vantry_resultrecord.
VantryResults vantry_results(const Ostrel& root);

// The result record of a testcase or subtest whose parent links lead to its test script.
// Throws TypeError for any other element.
vantry::ResultRecord vantry_resultrecord(const OstrelNode& test);
// The same for the element that test holds; TypeError for a value that holds none.
vantry::ResultRecord vantry_resultrecord(const Value& test);

}  // namespace ostrel
