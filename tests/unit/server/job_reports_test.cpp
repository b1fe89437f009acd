// The script report and the diagnostics report on a real server, called in process: their
// shapes, the contexts they answer from, and a step nest too deep to answer.
#include <gtest/gtest.h>

#include "ostrel/runinfo/run_info.hpp"
#include "report_job_fixture.hpp"

namespace ostrel {
namespace {

class JobReportsTest : public testing::ReportJobTest {
 protected:
  // The request ends the innermost step client "2" is in, so calls come in the reverse order of
  // open_step. A null value sends no result, and the reports then show ''.
  void close_step(const char* value = nullptr) {
    s().stop_scriptstep(value ? req("2", result(value)) : req("2"));
  }

  // One script without a name of its own: a common setup with a subsection, a testcase
  // with a section of nested steps and a subtest, a common verify and a common cleanup.
  void job() {
    open_job();
    suite().initinfo().set_args(Mapping{{"testbed", "tb"}, {"image", "img"}});
    suite().initinfo().params().set("cli", "-v --fast");
    open_script("T1");
    // This is the first case with an xref file, so the unnamed script is called setup_lib after
    // it; tc.tst further down changes nothing. The blanks around the description are trimmed in
    // the report, to 'prepare'.
    ScriptSection& setup = open_common(
        "setup", {{"xref", Mapping{{"file", "/x/y/setup_lib.tst"}}}, {"description", "\n  prepare  \t"}});
    // A diag on the common setup itself appears in neither report; those on sections and steps do,
    // in the diagnostics report.
    setup.node<RunInfo>("runinfo")->set_args(Mapping{{"diag", "not reported"}});
    s().start_sharedsubsection(req("2", {{"name", "sub1"}}));
    // s1a is nested in s1, so the first close_step ends s1a without a result and the second ends
    // s1, whose "Passed" is reported as 'PASSED'.
    open_step("s1", "s1");
    open_step("s1a", "s1a");
    close_step();
    close_step("Passed");
    s().stop_sharedsubsection(req("2", result("passed")));
    s().stop_commonsetup(req("2", result("passed")));

    open_testcase("tc1", {{"xref", Mapping{{"file", "/x/y/tc.tst"}}}, {"description", " check it "},
                          {"swversion", "1.2"}});
    ScriptSection& section = open_section("setup");
    // With two runinfo nodes on one section the diags are joined in order as ['d1', 'd2'], while
    // the comment, error and pause come from the first alone. The pause names no file, so its
    // pausefile is ''.
    section.node<RunInfo>("runinfo")->set_args(
        Mapping{{"diag", "d1"}, {"comment", "c1"}, {"error", "e1"}, {"pause", Mapping{{"condition", "wait"}}}});
    section.node<RunInfo>("runinfo")->set_args(Mapping{{"diag", "d2"}});
    open_step("a", "a");
    open_step("b", "b").node<RunInfo>("runinfo")->set_args(Mapping{{"diag", "db"}});
    open_step("c", "c");
    // The three closes end c, b and a in that order. The failure of c is not carried up: b and a
    // are reported with ''. Only then is d opened, which makes it a sibling of a.
    close_step("failed");
    close_step();
    close_step();
    open_step("d", "d");
    close_step();
    s().stop_scriptsection(req("2", result("passed")));
    // The subtest is in the tree but in neither report: tc1 lists setup as its only section. The
    // common verify below is left out too.
    s().start_subtest(req("2", {{"subtcid", "st1"}, {"logfilepath", log_}}));
    s().stop_subtest(req("2", result("passed")));
    s().stop_testcase(req("2", result("never_ran")));
    open_common("verify");
    s().stop_commonverify(req("2"));
    open_common("cleanup");
    s().stop_commoncleanup(req("2"));
    // The job run stays open here, because the script report is answered from it; a test that
    // wants the diagnostics report stops it first.
    s().stop_testscript(req("2"));
  }
};

TEST_F(JobReportsTest, ScriptReportOutlinesTheJobRunsScripts) {
  job();
  // job() writes nothing to the log, so each slice starts at the same byte and has size 0. The
  // file goes by its bare name here, by its whole path in the diagnostics report.
  const std::string slice = "'logfile': 'script.log', 'begin': 19, 'size': 0";
  // A step without nested steps shows {} for them, while a case without sections shows [].
  EXPECT_EQ(repr(s().generate_script_report(req("1"))),
            "{'jobrun': [{'name': 'setup_lib', 'testcases': ["
            "{'name': 'commonSetup', 'result': 'PASSED', 'sections': [{'name': 'sub1', 'result': 'PASSED', "
            "'steps': [{'name': 's1', 'result': 'PASSED', 'steps': [{'name': 's1a', 'result': '', 'steps': {}}]}], " +
                slice + "}], " + slice +
                "}, "
                "{'name': 'tc1', 'result': 'NEVER_RAN', 'sections': [{'name': 'setup', 'result': 'PASSED', "
                "'steps': [{'name': 'a', 'result': '', 'steps': [{'name': 'b', 'result': '', 'steps': "
                "[{'name': 'c', 'result': 'FAILED', 'steps': {}}]}]}, {'name': 'd', 'result': '', 'steps': {}}], " +
                slice + "}], " + slice +
                "}, "
                "{'name': 'commonCleanup', 'result': '', 'sections': [], " +
                slice + "}]}]}");
  // A script with a name keeps it; one without cases keeps its own, even the empty one.
  current_as<JobRun>("1").testscripts()[0].node_as<TestScript>()->initinfo().script().set("name", "mine");
  open_script("T2");
  s().stop_testscript(req("2"));
  const Value report = s().generate_script_report(req("1"));
  const List& scripts = report.as_map().find("jobrun")->as_list();
  EXPECT_EQ(*scripts[0].as_map().find("name"), "mine");
  EXPECT_EQ(repr(scripts[1]), "{'name': '', 'testcases': []}");
}

// An unnamed script is called after the first non-empty path among its cases: the last component
// without its final extension. So "lib/archive.tar.gz" gives "archive.tar", and the leading dot of
// ".profile" starts no extension.
TEST_F(JobReportsTest, ScriptNamesFromPaths) {
  struct Case {
    const char* first;
    const char* second;
    const char* name;
  };
  for (const Case& c : {Case{"/ws/tests/bgp_basic.tst", "x.tst", "bgp_basic"},
                        Case{"", "lib/archive.tar.gz", "archive.tar"}, Case{"/h/.profile", "", ".profile"},
                        Case{"", "", ""}}) {
    JobRun jobrun;
    auto script = std::make_shared<TestScript>(log_, LoggingMode::SingleFile);
    for (const char* path : {c.first, c.second})
      script->add_testcase(Mapping{{"tcid", path}, {"xref", Mapping{{"file", path}}}});
    jobrun.add_testscript(script);
    Value report = s().generate_script_report(req("1"));  // no context: nil
    EXPECT_EQ(report, Value());
    // The deleter does nothing because jobrun lives on the stack. The context must be popped
    // before the loop body ends, or the state would keep a pointer to a destroyed object.
    s().state().push_context(std::shared_ptr<JobRun>(&jobrun, [](JobRun*) {}), "h", "1");
    report = s().generate_script_report(req("1"));
    s().state().pop_context("h", "1");
    EXPECT_EQ(*report.as_map().find("jobrun")->as_list()[0].as_map().find("name"), c.name) << c.first << c.second;
  }
}

TEST_F(JobReportsTest, ScriptReportAnswersNilOutsideTheJobRun) {
  open_job();
  open_script("T1");
  auto nil_here = [&](const char* pid) {
    // Cleared first so that the check below sees the warnings of this request alone.
    capture_->clear();
    EXPECT_EQ(s().generate_script_report(req(pid)), Value()) << current(pid)->str();
    EXPECT_TRUE(warnings().empty());
  };
  nil_here("2");
  open_testcase("tc1");
  nil_here("2");
  open_section("setup");
  nil_here("2");
  // Stopping the job run moves client "1" up to the suite, which is outside the job run too.
  s().stop_jobrun(req("1"));
  nil_here("1");
  // Unlike a wrong context, a request without a pid or from an unregistered one is a fault.
  EXPECT_EQ(fault([&] { s().generate_script_report(Mapping{}); }),
            "1:MissingArgError:MissingArgError('pid',): Argument pid not provided");
  EXPECT_EQ(fault([&] { s().generate_script_report(req("77")); }),
            "108:Client (host: h, pid: 77) not registered with the server (or has been terminated).");
}

TEST_F(JobReportsTest, DiagnosticsReportDigestsTheJob) {
  job();
  s().stop_jobrun(req("1"));
  pin_times(at(9, 0, 0));
  const TestScript& script = *current_as<TestSuite>("1").jobrun().testscripts()[0].node_as<TestScript>();
  // Set after pin_times so that pinning cannot overwrite it. The 5 microseconds print as a
  // fraction, 09:00:01.000005; whole seconds print without one.
  script.testcases()[0].as_node()->set(field::stoptime, at(9, 0, 1, 5));
  const std::string t = "'2024-05-17 09:00:00'";
  const std::string times = "'starttime': " + t + ", 'stoptime': " + t;
  const Value report = s().generate_diagnostics_report(req("1"));
  EXPECT_EQ(repr(report),
            "{'suite': {'name': 'nightly', 'params': '-v --fast', 'testbed': 'tb', 'release': '', 'image': 'img'}, "
            "'jobrun': [{'name': 'setup_lib', 'path': '/x/y/setup_lib.tst', 'version': '', 'pargs': '', 'logfile': '" +
                log_ + "', 'testcases': ["
                "{'name': 'commonSetup', 'tag': 'commonSetup', 'description': 'prepare', 'result': 'PASSED', " + times +
                ", 'sections': [{'name': 'sub1', 'result': 'PASSED', 'diags': [], 'comments': [], 'errors': [], "
                "'steps': [{'name': 's1', 'result': 'PASSED', " + times + ", 'diags': [], 'steps': [{'name': 's1a', "
                "'result': '', " + times + ", 'diags': [], 'steps': {}}]}], 'pauses': []}]}, "
                "{'name': 'tc1', 'tag': 'testcase', 'description': 'check it', 'result': 'NEVER_RAN', 'starttime': " +
                t + ", 'stoptime': '2024-05-17 09:00:01.000005', 'sections': [{'name': 'setup', 'result': 'PASSED', "
                "'diags': ['d1', 'd2'], 'comments': ['c1'], 'errors': ['e1'], 'steps': [{'name': 'a', 'result': '', " +
                times + ", 'diags': [], 'steps': [{'name': 'b', 'result': '', " + times + ", 'diags': ['db'], "
                "'steps': [{'name': 'c', 'result': 'FAILED', " + times + ", 'diags': [], 'steps': {}}]}]}, "
                "{'name': 'd', 'result': '', " + times + ", 'diags': [], 'steps': {}}], "
                "'pauses': [{'condition': 'wait', 'pausefile': ''}]}], 'swversion': '1.2', 'hwversion': '', "
                "'fwversion': '', 'tstversion': '', 'id': 'tc1'}, "
                "{'name': 'commonCleanup', 'tag': 'commonCleanup', 'description': '', 'result': '', " + times +
                ", 'sections': []}]}]}");
  EXPECT_EQ(s().generate_diagnostics_report(req("2")), report);  // the script client inherits the suite
}

TEST_F(JobReportsTest, DiagnosticsReportOutsideTheSuiteIsAnInvalidOperation) {
  open_job();
  const std::string message = "INVALID_OPERATION. Cannot ' generate diagnostics report ' in JobRun.";
  EXPECT_EQ(fault([&] { s().generate_diagnostics_report(req("1")); }), "111:In process 1 on h: " + message);
  // In lenient mode the same request answers nil instead of a fault. The warnings carry the
  // message without the "In process 1 on h: " prefix.
  s().set_mode(Mapping{{"mode", "lenient"}});
  EXPECT_EQ(s().generate_diagnostics_report(req("1")), Value());
  EXPECT_EQ(warnings(), (std::vector<std::string>{message, message}));
  EXPECT_NE(current_as<JobRun>("1").get_parent(), nullptr);  // nothing was closed
}

TEST_F(JobReportsTest, StepsNestedDeeperThanAnAnswerCanCarryFailBeforeTheyAreBuilt) {
  open_job();
  open_script("T1");
  open_testcase("tc1");
  open_section("setup");
  ScriptStep* step = &open_step("s0", "s0");
  // The 1999 steps below s0 go straight into the tree, so client "2" stays in s0 and one stop is
  // enough to leave it. Each parent holds its child, which keeps the raw pointer good once the
  // returned shared_ptr is gone.
  for (int i = 1; i < 2000; ++i) step = step->add_scriptstep(Mapping{{"index", "1"}}).get();
  s().stop_jobrun(req("1"));
  s().stop_scriptstep(req("2"));
  EXPECT_EQ(fault([&] { s().generate_diagnostics_report(req("1")); }),
            "1:ValueError:values nested too deeply to marshal");
}

}  // namespace
}  // namespace ostrel
