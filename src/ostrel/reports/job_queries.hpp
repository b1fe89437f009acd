// The answers of the whole-job queries, read from the report tree under the root: the test
// scripts of the suite's job run in run order, each named by its task id (a later script
// with the same task id replaces the earlier one's member). Each answer walks the tree once,
// iteratively, and changes nothing; the request files of the server call them.
//
//   summary_test_report  {order: [taskid...], <taskid>: [summary_information...]}: the common
//                        setup, verify and modify sections, each testcase followed by its
//                        subtests (named "<testcase name>.<subtest name>"), the common cleanup
//   summary_information  {uid, name, description, path, module, result,
//                         sections: [{name, result, steps: [{index, name, result, steps}]}]}
//   rerun_report         {order, <taskid>: {commonSetup: {name, result} or {},
//                         testcases: [{name, result}], commonCleanup, testscript}}, results
//                        upper-cased; testcases lists verify, then modify sections, then testcases
//   task_results         {<taskid>: {<tcid>: result, "<tcid>.<subtcid>": result}}
#pragma once

#include "ostrel/core/value.hpp"
#include "ostrel/ostrel.hpp"

namespace ostrel {

// Throws ValueError, as the XML-RPC codec would, for steps nested deeper than an answer
// can carry.
Mapping summary_test_report(const Ostrel& root);
// Throws AttributeError for a result that is no text, which cannot be upper-cased.
Mapping rerun_report(const Ostrel& root);
Mapping task_results(const Ostrel& root);

}  // namespace ostrel
