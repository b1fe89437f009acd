/*
 * Checks the XML of a JobRun, the list of scripts it holds, and how it tells whether the last one
 * is closed. add_testscript appends the element first and then hands a non-empty task id to it
 * through set_args, so order, duplicates and failures all show in testscripts(). Times are pinned
 * wherever XML or a stored time is compared.
 */
#include "element_test_util.hpp"
#include "ostrel/testscript/test_script.hpp"
#include "ostrel/testsuite/job_run.hpp"

namespace ostrel {
namespace {

using testing::child_names;

using testing::failure;
using testing::kDecl;
using testing::kStartLine;
using testing::kStopLines;
using testing::nested;
using testing::pin_times;
using testing::xml_of;

TEST(JobRun, Xml) {
  JobRun run;
  EXPECT_EQ(run.str(), "JobRun");
  // With no script added there is nothing left open, so the run counts as closed.
  EXPECT_TRUE(run.is_last_testscript_closed());
  pin_times(run);
  // The result is written before the stop time here, whereas a Clean record writes it last.
  EXPECT_EQ(xml_of(run), kDecl + "<jobrun>\n" + kStartLine + nested(run.runinfo(), 1) +
                             "  <result mode=\"auto\"/>\n" + kStopLines + "</jobrun>\n");
  run.result().set_args({{"value", "passed"}});
  EXPECT_EQ(xml_of(run), kDecl + "<jobrun>\n" + kStartLine + nested(run.runinfo(), 1) +
                             "  <result mode=\"auto\">passed</result>\n" + kStopLines + "</jobrun>\n");
}

TEST(JobRun, TestScriptsInOrderOfAdding) {
  JobRun run;
  auto first = std::make_shared<TestScript>("a.log", LoggingMode::SingleFile);
  auto second = std::make_shared<TestScript>("b.log", LoggingMode::SingleFile);
  run.add_testscript(first, "T1");
  run.add_testscript(second);
  run.add_testscript(first, nullptr);  // the same script twice stands twice
  ASSERT_EQ(run.testscripts().size(), 3u);
  EXPECT_EQ(run.testscripts()[1].as_node(), second);
  EXPECT_EQ(child_names(run), (std::vector<std::string>{"starttime", "runinfo", "testscript", "testscript",
                                                        "testscript", "result", "stoptime", "runtime"}));

  // Only a non-empty task id reaches the script.
  EXPECT_EQ(first->initinfo().get("taskid"), Value("T1"));
  EXPECT_FALSE(second->initinfo().find_own("taskid") && second->initinfo().get("taskid").truthy());
  // An empty string counts as no task id, like leaving the argument out.
  run.add_testscript(second, "");
  EXPECT_FALSE(second->initinfo().find_own("taskid") && second->initinfo().get("taskid").truthy());
}

TEST(JobRun, IsLastTestScriptClosed) {
  JobRun run;
  auto first = std::make_shared<TestScript>("", LoggingMode::SingleFile);
  auto last = std::make_shared<TestScript>("", LoggingMode::SingleFile);
  run.add_testscript(first);
  run.add_testscript(last);
  first->stop();
  // Just the script added last decides: first is stopped, last is still open, so the answer is
  // false.
  EXPECT_FALSE(run.is_last_testscript_closed());
  last->stop();
  EXPECT_TRUE(run.is_last_testscript_closed());
}

TEST(JobRun, TaskIdForAnElementWithoutSetArgs) {
  JobRun run;
  // A JobRun serves as the element here because it can be added to the list but takes no
  // arguments.
  auto other = std::make_shared<JobRun>();
  EXPECT_EQ(failure([&] { run.add_testscript(other, "T1"); }),
            "AttributeError:'JobRun' object has no attribute 'set_args'");
  EXPECT_EQ(run.testscripts().size(), 1u);  // appended before the task id is handed over
}

TEST(JobRun, StartRenewsOnlyTheStartTime) {
  JobRun run;
  pin_times(run);
  run.start();
  EXPECT_TRUE(run.isstarted());
  // kStart lies in 2020, so a fresh reading of the clock must be later, while the stop time keeps
  // its pinned value.
  EXPECT_GT(run.get("starttime").as_datetime(), testing::kStart);
  EXPECT_EQ(run.get("stoptime"), Value(testing::kStop));
}

}  // namespace
}  // namespace ostrel
