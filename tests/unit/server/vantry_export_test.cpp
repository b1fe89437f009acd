/*
 * Builds a job by sending requests to a report server, exports it with vantry_results, and
 * compares the result, global and summary records with expected values. The fixture fixes the
 * start and stop times it can, so that the exported texts are known beforehand. The tests then
 * change the suite's attributes, counters or times before exporting, since the export reads the
 * tree as it stands at the call. The last two tests cover a job without scripts and input that
 * makes the export fail.
 */
#include "ostrel/reports/vantry_export.hpp"

#include <gtest/gtest.h>

#include <string>

#include "ostrel/core/datetime.hpp"
#include "ostrel/core/node_name.hpp"
#include "server_fixture.hpp"

namespace ostrel {
namespace {

using testing::ContextRequestTest;

// The last field is not zero, so the expected texts ending in 14:07:09 also show that the export
// leaves the fraction out.
const DateTime kMarch5 = make_datetime({2024, 3, 5, 14, 7, 9, 500000});
const DateTime kMarch6 = make_datetime({2024, 3, 6, 9, 0, 1, 0});

// Keeps the order of the records, which the tests check as well. A record without an id would make
// find's result unfit to dereference.
std::vector<std::string> ids(const std::vector<vantry::ResultRecord>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(plain_text(*r.find("id")));
  return out;
}

// A job built with the server's requests: TC1 with subtests ST1 and ST2(fast), a section
// with nested steps and diagnostics, custom attributes; a second script with TC9.
class VantryExportTest : public ContextRequestTest {
 protected:
  void SetUp() override {
    // Has to come first: the script, suite and server used below are set up by the base fixture.
    ContextRequestTest::SetUp();
    script_->initinfo().script().set_args(Mapping{{"path", "scripts/login.py"}, {"version", "3.1"}});
    suite_->initinfo().set_args(
        Mapping{{"name", "nightly"}, {"jobid", "nightly.job"}, {"submitter", "ann"}, {"testbed", "tb4"}});
    suite_->initinfo().zolt().set("version", "7.2");
    suite_->initinfo().params().set("cli", "-j nightly");
    suite_->set("archivefile", "a.zip");
    suite_->set(field::starttime, kMarch5);
    suite_->set(field::stoptime, kMarch6);

    ReportServer& s = server();
    Value log = logfile_;
    s.start_testcase(req({{"tcid", "TC1"},
                          {"name", "Login"},
                          {"description", "logs in"},
                          {"logfilepath", log},
                          {"swversion", "1.2"},
                          {"id", Mapping{{"variance", "slow"}}}}));
    // Kept in a member because current() moves on with the next request, and the tests need the
    // testcase after it has been stopped.
    tc1_ = std::dynamic_pointer_cast<CaseResult>(current());
    for (const char* subtest : {"ST1", "ST2"}) {
      // The variance ends up in the record's id: ST1 with an empty one gives "TC1.ST1", ST2 gives
      // "TC1.ST2(fast)". The testcase's own "slow" does not appear in its record's id.
      s.start_subtest(req({{"subtcid", subtest},
                           {"logfilepath", log},
                           {"id", Mapping{{"variance", subtest == std::string("ST2") ? "fast" : ""}}}}));
      // Stopping the first subtest makes TC1 current again, so the second opens beside it and not
      // inside it.
      s.stop_subtest(req({{"result", Mapping{{"value", "passed"}}}}));
    }
    s.start_scriptsection(req({{"sectionid", "test"}, {"logfilepath", log}}));
    diag(current(), {"s1", "s2"});
    for (const auto& [step, text] : {std::pair{"A", "a"}, std::pair{"B", "b"}}) {  // B inside A
      s.start_scriptstep(
          req({{"id", step}, {"index", "1"}, {"logfilepath", log}, {"name", step}, {"continue_", false}}));
      diag(current(), {text});
    }
    // The first stop closes B and the second closes A, so that C opens as a sibling of A.
    s.stop_scriptstep(req());
    s.stop_scriptstep(req());
    s.start_scriptstep(req({{"id", "C"}, {"index", "2"}, {"logfilepath", log}, {"name", "C"}, {"continue_", false}}));
    diag(current(), {"c"});
    s.stop_scriptstep(req());
    s.stop_scriptsection(req());
    // Sent while TC1 is current, so it applies to that testcase. descr replaces the exported
    // description "logs in", and owner is an additional member.
    s.set_vantryextra(req({{"owner", "abc"}, {"descr", "custom"}}));
    s.stop_testcase(req({{"result", Mapping{{"value", "PassX"}}}}));
    // Replaces the real start time with a known one. The stop time is left as the server set it,
    // so the test has to read it back.
    tc1_->set(field::starttime, kMarch5);

    // Built by hand with no path, version or result, to show what the export writes when these are
    // missing.
    auto second = std::make_shared<TestScript>(logfile_, LoggingMode::SingleFile);
    jobrun_->add_testscript(second);
    second->set_parent(jobrun_.get());
    second->add_testcase(Mapping{{"tcid", "TC9"}})->set_parent(second.get());
  }

  // Appends to the element's diagnostics directly, so the element must have a runinfo node.
  static void diag(const NodePtr& element, std::initializer_list<std::string> texts) {
    for (const std::string& t : texts) element->node<RunInfo>("runinfo")->diags().append(t);
  }

  std::shared_ptr<CaseResult> tc1_;
};

TEST_F(VantryExportTest, OneResultRecordPerSubtestThenItsTestcaseScriptByScript) {
  VantryResults records = vantry_results(*server().state().ostrel);
  // Subtests come before the testcase they belong to, and the scripts follow in the order of the
  // job run.
  EXPECT_EQ(ids(records.results), (std::vector<std::string>{"TC1.ST1", "TC1.ST2(fast)", "TC1", "TC9"}));

  std::string stop = format_datetime(tc1_->get(field::stoptime).as_datetime(), "%Y-%m-%d %H:%M:%S");
  // Comparing the printed text catches a missing or surplus member as well as a wrong value. The
  // diag text runs from the inside out: B's "b" before A's "a", then C's "c", and the section's
  // own "s1" and "s2" last. The result and the custom attributes come out in upper case, as with
  // "PassX" and "PASSX".
  EXPECT_EQ(repr(records.results[2].fields()), repr(Mapping{{"descr", "CUSTOM"},
                                                            {"id", "TC1"},
                                                            {"starttime", "2024-03-05 14:07:09"},
                                                            {"stoptime", stop},
                                                            {"logfile", logfile_},
                                                            {"name", "Login"},
                                                            {"pargs", ""},
                                                            {"result", "PASSX"},
                                                            {"script", "scripts/login.py"},
                                                            {"script_version", "3.1"},
                                                            {"swversion", "1.2"},
                                                            {"hwversion", ""},
                                                            {"fwversion", ""},
                                                            {"tstversion", ""},
                                                            {"diag", "b\na\nc\ns1\ns2"},
                                                            {"owner", "ABC"}}));

  const vantry::ResultRecord& st1 = records.results[0];
  EXPECT_EQ(*st1.find("result"), Value("PASSED"));
  EXPECT_EQ(*st1.find("script"), Value("scripts/login.py"));  // the testcase's test script
  EXPECT_EQ(*st1.find("diag"), Value(""));
  // One fewer than the 16 members of TC1's record: the custom owner stays with the testcase and is
  // not handed down to its subtests.
  EXPECT_EQ(st1.fields().size(), 15u);

  const vantry::ResultRecord& tc9 = records.results[3];  // never stopped, no result
  EXPECT_EQ(*tc9.find("result"), Value(""));
  EXPECT_EQ(*tc9.find("script"), Value(""));
}

TEST_F(VantryExportTest, GlobalAndSummaryRecordsOfTheSuite) {
  // A repeated name takes its last value, so team is "red". An attribute called test_suite
  // replaces the standard member, and one without a name is stored under an empty key.
  server().set_vantry(req(
      {{"attributes", List{Mapping{{"name", "team"}, {"value", "blue"}}, Mapping{{"name", "team"}, {"value", "red"}},
                           Mapping{{"name", "test_suite"}, {"value", "renamed"}}, Mapping{{"value", "nameless"}}}}}));
  // The counters from passed to skipped add up to 3 + 1 + 2 + 1 + 0 + 1 + 1 = 9, the expected
  // num_scripts, which leaves out unknown and never_ran. Passed and passx together make the 4
  // successes. num_never_ran is 1, so it is not taken from never_ran, which is 2.
  suite_->summary().set_args(Mapping{{"passed", 3},
                                     {"passx", 1},
                                     {"failed", 2},
                                     {"errored", 1},
                                     {"aborted", 0},
                                     {"blocked", 1},
                                     {"skipped", 1},
                                     {"unknown", 4},
                                     {"never_ran", 2}});
  VantryResults records = vantry_results(*server().state().ostrel);
  EXPECT_EQ(repr(records.global.fields()), repr(Mapping{{"test_suite", "renamed"}, {"team", "red"}, {"", "nameless"}}));
  // The times use another format here than in the result records: "Mar-05-24 14:07:09" against
  // "2024-03-05 14:07:09". The host is asked for at run time because it differs between machines.
  EXPECT_EQ(repr(records.summary.fields()), repr(Mapping{{"zolt_user", "ann"},
                                                         {"zolt_version", "7.2"},
                                                         {"cli_arguments", "-j nightly"},
                                                         {"test_bed", "tb4"},
                                                         {"suite_file_name", "nightly.job"},
                                                         {"submitter", "ann"},
                                                         {"test_host", node_name()},
                                                         {"arch_file", "a.zip"},
                                                         {"start_time", "Mar-05-24 14:07:09"},
                                                         {"num_scripts", 9},
                                                         {"num_successes", 4},
                                                         {"num_failures", 2},
                                                         {"num_aborted", 0},
                                                         {"num_never_ran", 1},
                                                         {"num_crashes", 1},
                                                         {"num_pauses", 0},
                                                         {"num_reloads", 0},
                                                         {"num_skipped", 1},
                                                         {"end_time", "Mar-06-24 09:00:01"}}));
}

TEST_F(VantryExportTest, AnEmptyJobStillHasItsGlobalAndSummaryRecords) {
  // A tree of its own, separate from the one the fixture fills. Both times must still be set,
  // because a nil stop time makes the export throw.
  Ostrel root;
  root.testsuite().set(field::starttime, kMarch5);
  root.testsuite().set(field::stoptime, kMarch6);
  VantryResults records = vantry_results(root);
  EXPECT_TRUE(records.results.empty());
  // The standard member is there even when the suite has no name to put in it.
  EXPECT_EQ(repr(records.global.fields()), "{'test_suite': ''}");
  EXPECT_EQ(*records.summary.find("num_scripts"), Value(0));
}

TEST_F(VantryExportTest, FailuresEndTheWholeExport) {
  // One nil time in the suite is enough: the call throws and returns no records, although the
  // testcases could have been exported.
  suite_->set(field::stoptime, nullptr);
  EXPECT_THROW(vantry_results(*server().state().ostrel), TypeError);
  // A test script has no result record of its own; the function accepts testcases and subtests.
  EXPECT_THROW(vantry_resultrecord(*script_), TypeError);
  // A subtest's record draws on its testcase, for the front part of the id and for the script.
  // Without a parent there is nothing to read these from.
  EXPECT_THROW(vantry_resultrecord(SubCaseResult("orphan")), AttributeError);
}

}  // namespace
}  // namespace ostrel
