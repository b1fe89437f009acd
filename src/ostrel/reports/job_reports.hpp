// The report structs answered over XML-RPC: the script report (a compact outline of the job
// run's test scripts) and the diagnostics report (a digest of the whole job). Each answer is
// built fresh from the tree, which is only read; called on the serving thread.
#pragma once

#include "ostrel/core/value.hpp"
#include "ostrel/testsuite/job_run.hpp"
#include "ostrel/testsuite/test_suite.hpp"

namespace ostrel {

// {jobrun: [script entry per test script]}: each script's name and, per common setup,
// testcase and common cleanup, its result, log slice and sections with their steps.
// Throws what a missing or mistyped field raises; nothing partial is answered.
Value script_report(const JobRun& jobrun);

// {suite, jobrun}: the suite's identity, then per test script its identity and, per common
// setup, testcase and common cleanup, identity, result, times and sections with their
// diagnostics, comments, errors, pauses and steps. Nil when the suite has no job run.
// Throws what a missing or mistyped field raises; nothing partial is answered.
Value diagnostics_report(const TestSuite& suite);

}  // namespace ostrel
