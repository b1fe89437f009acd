// The suite, job-run, test-script, testcase and subtest requests, set_result and
// set_attribute on a real server, called in process.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>

#include "ostrel/core/error.hpp"
#include "ostrel/core/logging.hpp"
#include "ostrel/exceptions/arg_errors.hpp"
#include "ostrel/exceptions/ostrel_faults.hpp"
#include "ostrel/server/context_kinds.hpp"
#include "ostrel/server/report_server.hpp"
#include "server/server_fixture.hpp"

namespace ostrel {
namespace {

// The job runner "h"/"1" and a test-script client "h"/"2" registered under it.
class ContextTest : public testing::ClientPairTest {
 protected:
  void SetUp() override {
    // The base comes first, because the log below is placed in its dir_.
    testing::ClientPairTest::SetUp();
    log_ = (dir_ / "script.log").string();
    // The temporary stream closes at the end of the statement, so the ten bytes are in the file
    // before a request measures it. Slices opened on the untouched log therefore begin at 10.
    std::ofstream(log_) << "0123456789";
  }
  // Tests that do not call this run in strict mode, where a request in the wrong context throws
  // instead of being logged.
  void lenient() { s().set_mode(Mapping{{"mode", "LENIENT"}}); }

  // Suite and job run by "h"/"1", a test script by "h"/"2".
  std::shared_ptr<TestScript> open_script(const char* logging = "") {
    // The order matters: each start attaches its element to the caller's current context. Client 2
    // has an empty stack at this point and finds the job run through its parent, client 1.
    s().start_testsuite(req("1", {{"jobname", "job"}, {"submitter", "me"}, {"archivefile", "a.zip"}}));
    s().start_jobrun(req("1"));
    s().start_testscript(req("2", {{"logfilepath", log_}, {"taskid", "t1"}, {"logging", logging}}));
    // Null when the current context is of another type, so callers that rely on the script assert
    // it first.
    return std::dynamic_pointer_cast<TestScript>(current("2"));
  }
  std::shared_ptr<CaseResult> open_testcase(const char* tcid = "tc1") {
    // Needs an open script on client 2. The testcase stays current until a stop request closes it.
    s().start_testcase(req("2", {{"tcid", tcid}, {"logfilepath", log_}}));
    return std::dynamic_pointer_cast<CaseResult>(current("2"));
  }
  static Value result(const char* value, const char* mode = nullptr) {
    Mapping r{{"value", value}};
    // The mode is left out altogether unless given. Callers pass the returned value through
    // as_map, since req takes the members of a struct and not a struct.
    if (mode) r.set("mode", mode);
    return Mapping{{"result", r}};
  }
  static int64_t count(const Summary& summary, const char* word) { return summary[word].as_int(); }

  std::string log_;
};

TEST_F(ContextTest, AWholeScriptOpensAndClosesWithParentLinksStacksAndCounts) {
  auto script = open_script();
  TestSuite& ts = suite();
  // The one jobname in the request fills both the name and the jobid of the suite.
  EXPECT_EQ(ts.initinfo().get("name"), "job");
  EXPECT_EQ(ts.initinfo().get("jobid"), "job");
  EXPECT_EQ(ts.initinfo().get("submitter"), "me");
  EXPECT_EQ(ts.get("archivefile"), "a.zip");
  // Start times are kept in whole seconds, so the microsecond part must be zero.
  EXPECT_EQ(ts.get(field::starttime).as_datetime().us % 1000000, 0);
  EXPECT_TRUE(ts.isstarted());
  EXPECT_EQ(ts.jobrun().get_parent(), &ts);
  ASSERT_TRUE(script);
  EXPECT_EQ(script->get_parent(), &ts.jobrun());
  EXPECT_EQ(script->initinfo().get("taskid"), "t1");
  // The suite and its job run; the script is on the stack of client 2.
  EXPECT_EQ(s().state().clients.find_client("h", "1")->ctx_stack.size(), 2u);

  auto testcase = open_testcase();
  ASSERT_TRUE(testcase);
  EXPECT_EQ(testcase->get_parent(), script.get());
  EXPECT_EQ(testcase->name(), "tc1");
  // Opening a testcase makes it current without marking it as started.
  EXPECT_FALSE(testcase->isstarted());
  s().start_subtest(req("2", {{"subtcid", "st1"}, {"logfilepath", log_}}));
  auto subtest = std::dynamic_pointer_cast<SubCaseResult>(current("2"));
  ASSERT_TRUE(subtest);
  EXPECT_EQ(subtest->get_parent(), testcase.get());
  // The size of the log when the subtest opened, which is the ten bytes written by SetUp.
  EXPECT_EQ(*subtest->initinfo().logfile().attrs().find("begin"), Value(10));

  // Appending keeps the first ten bytes. The log is then 15 long, so the slice of the subtest is
  // 15 - 10 = 5 bytes.
  std::ofstream(log_, std::ios::app) << "abcde";
  s().stop_subtest(req("2", result("Passed", "override").as_map()));
  EXPECT_EQ(current("2"), testcase);
  EXPECT_TRUE(subtest->isstopped());
  EXPECT_EQ(*subtest->result().get_attrs()->find("mode"), "override");
  EXPECT_EQ(*subtest->initinfo().logfile().attrs().find("size"), Value(5));
  // Result words are taken in any of the letter cases used here: this one is counted as "failed"
  // below.
  s().stop_testcase(req("2", result("FAILED").as_map()));
  EXPECT_EQ(current("2"), script);
  s().stop_testscript(req("2"));
  EXPECT_TRUE(script->isstopped());
  // With its own stack empty again, client 2 sees the job run of client 1.
  EXPECT_EQ(current("2"), current("1"));

  // The subtest passed and the testcase failed, and each result is counted once in the script and
  // once in the suite.
  EXPECT_EQ(count(script->summary(), "passed"), 1);
  EXPECT_EQ(count(script->summary(), "failed"), 1);
  EXPECT_EQ(count(ts.summary(), "passed"), 1);
  EXPECT_EQ(count(ts.summary(), "failed"), 1);

  s().stop_jobrun(req("1"));
  EXPECT_TRUE(ts.jobrun().isstopped());
  s().start_jobrun(req("1"));  // stays stopped, nothing pushed
  // The job run was popped when it stopped. Had the second start pushed it again, it would be
  // current here instead of the suite.
  EXPECT_EQ(current("1").get(), &ts);
  s().stop_testsuite(req("1"));
  EXPECT_TRUE(ts.isstopped());
  // Null and not a fault: client 1 is still registered but has nothing on its stack.
  EXPECT_EQ(current("1"), nullptr);
  EXPECT_TRUE(messages(LogLevel::Warning).empty());
}

TEST_F(ContextTest, TheSecondSuiteIsAnInvalidOperation) {
  open_script();
  s().stop_testscript(req("2"));
  s().stop_jobrun(req("1"));
  s().stop_testsuite(req("1"));
  // The first suite is already closed, yet a different job name does not make the request
  // acceptable: a server takes one suite in its life.
  Value again = req("1", {{"jobname", "other"}, {"submitter", "me"}, {"archivefile", "b"}});
  try {
    s().start_testsuite(again);
    FAIL() << "no fault";
  } catch (const InvalidOperationError& e) {
    EXPECT_EQ(e.faultCode(), 111);
    // The context reads as None because client 1 has an empty stack by now.
    EXPECT_EQ(e.message(), "In process 1 on h: INVALID_OPERATION. Cannot ' start testsuite already exists' in None.");
  }
  // The refused request must not have touched the existing suite.
  EXPECT_EQ(suite().initinfo().get("name"), "job");
  EXPECT_NO_THROW(current("1"));  // an invalid operation terminates nobody
  lenient();
  EXPECT_TRUE(s().start_testsuite(again).is_nil());
}

TEST_F(ContextTest, RulesAreCheckedInListOrderBeforeTheClientIsLookedUp) {
  try {
    // clienthost, pid and archivefile are missing as well, but the error names jobname, the rule
    // checked first.
    s().start_testsuite(Mapping{{"submitter", "me"}});
    FAIL() << "no error";
  } catch (const MissingArgError& e) {
    EXPECT_EQ(std::string(e.what()).find("Argument jobname not provided") != std::string::npos, true) << e.what();
  }
  // The pid must be text. The number 2 is refused for its type before any lookup of the client.
  EXPECT_THROW(s().start_testscript(Mapping{{"clienthost", "h"}, {"pid", 2}, {"logfilepath", log_}}),
               TypeMismatchError);
  // taskid gets its default before the check, so only the unknown client fails.
  EXPECT_THROW(s().start_testscript(Mapping{{"clienthost", "x"}, {"pid", "9"}, {"logfilepath", log_}}),
               UnknownClientError);
  EXPECT_THROW(s().stop_jobrun(Mapping{{"pid", "1"}}), MissingArgError);
}

TEST_F(ContextTest, WrongContextsInStrictModeCloseAndTerminateTheCaller) {
  auto script = open_script();
  auto testcase = open_testcase();
  // A child of the offending client, there to show that termination reaches the clients below it.
  s().register_client("h", "3", "h", "2");
  try {
    // The current context is the testcase, and no subtest is open to be stopped.
    s().stop_subtest(req("2"));
    FAIL() << "no fault";
  } catch (const InvalidOperationError& e) {
    EXPECT_EQ(e.message(), "In process 2 on h: INVALID_STOP_REQUEST. Received stop request for SubCaseResult in a "
                           "Testcase(id=tc1) context.");
  }
  // Before the fault is thrown, everything on the stack of client 2 is closed, the testcase and
  // then the script, and client 2 and its child are terminated. Client 1 lies above them and keeps
  // its job run.
  EXPECT_TRUE(testcase->isstopped());
  EXPECT_TRUE(script->isstopped());
  EXPECT_THROW(current("2"), UnknownClientError);
  EXPECT_THROW(current("3"), UnknownClientError);
  EXPECT_EQ(current("1").get(), &suite().jobrun());
}

TEST_F(ContextTest, LenientStopRecoversDownToTheRequestedKind) {
  lenient();
  auto script = open_script();
  auto testcase = open_testcase();
  // The stack of client 2 now holds script, testcase and subtest, so the stop below skips a level.
  s().start_subtest(req("2", {{"subtcid", "st1"}, {"logfilepath", log_}}));
  // The subtest on top is closed first and then the testcase, where strict mode would have thrown.
  // The result sent along is dropped, as the count below shows.
  EXPECT_TRUE(s().stop_testcase(req("2", result("passed").as_map())).is_nil());
  EXPECT_EQ(current("2"), script);
  EXPECT_TRUE(testcase->isstopped());
  // The recovery's closes carry no result.
  EXPECT_EQ(count(script->summary(), "passed"), 0);
  // A subtest ranks below the testcase: only logged.
  open_testcase("tc2");
  s().stop_subtest(req("2"));
  // The stray stop leaves the newly opened testcase current.
  EXPECT_EQ(std::dynamic_pointer_cast<CaseResult>(current("2"))->name(), "tc2");
  EXPECT_EQ(messages(LogLevel::Warning).size(), 3u);
}

TEST_F(ContextTest, DuplicateTestcaseIsUpdatedThenReported) {
  auto script = open_script();
  open_testcase();
  // The first testcase has to be closed, so that the second start fails for its id and not for
  // being made inside a testcase.
  s().stop_testcase(req("2"));
  Value again = req("2", {{"tcid", "tc1"}, {"logfilepath", log_}, {"description", "new"}});
  try {
    s().start_testcase(again);
    FAIL() << "no fault";
  } catch (const InvalidOperationError& e) {
    EXPECT_EQ(e.message(), "In process 2 on h: DUPLICATE_ID. A CaseResult with ID tc1 already exists in "
                           "TestScript. Attributes of the existing one will be updated.");
  }
  EXPECT_EQ(script->testcases().size(), 1u);
  // The update happens before the fault is thrown, so the caller gets an error and the new
  // description is stored all the same.
  EXPECT_EQ(script->get_testcase("tc1")->description(), "new");
  EXPECT_EQ(current("2"), script);  // nothing pushed, nobody terminated
  lenient();
  EXPECT_TRUE(s().start_testcase(again).is_nil());
}

TEST_F(ContextTest, DuplicateSubtestIsOnlyLoggedInEitherMode) {
  open_script();
  auto testcase = open_testcase();
  s().start_subtest(req("2", {{"subtcid", "st1"}, {"logfilepath", log_}}));
  s().stop_subtest(req("2"));
  // No lenient call precedes this, so it is strict mode: where a duplicate testcase would throw, a
  // duplicate subtest returns nil and leaves one warning.
  EXPECT_TRUE(s().start_subtest(req("2", {{"subtcid", "st1"}, {"logfilepath", log_}, {"name", ""}})).is_nil());
  EXPECT_EQ(messages(LogLevel::Warning),
            std::vector<std::string>{"DUPLICATE_ID. A SubCaseResult with ID st1 already exists in Testcase(id=tc1). "
                                     "Attributes of the existing one will be updated."});
  EXPECT_EQ(testcase->subtests().size(), 1u);
  EXPECT_EQ(testcase->get_subtest("st1")->name(), "");
  // The duplicate is not pushed, so no stop request is due for it.
  EXPECT_EQ(current("2"), testcase);
}

TEST_F(ContextTest, LookupsFollowAnIdChangedAfterCreation) {
  // Lenient mode is needed because the duplicate testcase further down would throw in strict mode.
  lenient();
  auto script = open_script();
  auto testcase = open_testcase("tc1");
  s().start_subtest(req("2", {{"subtcid", "st1"}, {"logfilepath", log_}}));
  // Acts on the current element, here the subtest. After the stop that follows, the same kind of
  // request renames the testcase.
  s().set_attribute(req("2", {{"id", Mapping{{"name", "st9"}}}}));
  s().stop_subtest(req("2"));
  s().set_attribute(req("2", {{"id", Mapping{{"name", "tc9"}}}}));
  ASSERT_EQ(testcase->id_value(), "tc9");

  s().start_subtest(req("2", {{"subtcid", "st9"}, {"logfilepath", log_}}));  // a duplicate now
  // st9 is found under its new name, so the request updates that subtest and pushes nothing.
  EXPECT_EQ(current("2"), testcase);
  s().start_subtest(req("2", {{"subtcid", "st1"}, {"logfilepath", log_}}));  // free again
  // The renamed subtest and the new st1. Had the old name still led to the first one, there would
  // be just one.
  EXPECT_EQ(testcase->subtests().size(), 2u);
  s().stop_subtest(req("2"));
  s().stop_testcase(req("2"));

  s().start_testcase(req("2", {{"tcid", "tc9"}, {"logfilepath", log_}}));
  // The same holds for testcases: tc9 is a duplicate, so the script stays current, while tc1 below
  // is free for a second testcase.
  EXPECT_EQ(current("2"), script);
  open_testcase("tc1");
  EXPECT_EQ(script->testcases().size(), 2u);
  EXPECT_EQ(script->get_testcase("tc9"), testcase.get());
}

TEST_F(ContextTest, TheSliceFollowsTheScriptsLoggingMode) {
  // File per testcase: no begin is read, so a missing file is no failure.
  auto script = open_script("filepertestcase");
  // This log is never created. In the default logging mode its size would be read and the request
  // would fail.
  s().start_testcase(req("2", {{"tcid", "tc1"}, {"logfilepath", (dir_ / "tc1.log").string()}}));
  auto testcase = std::dynamic_pointer_cast<CaseResult>(current("2"));
  ASSERT_TRUE(testcase);
  // In this mode a testcase has a file to itself, so its slice starts at 0 and not at a measured
  // size.
  EXPECT_EQ(*testcase->initinfo().logfile().attrs().find("begin"), Value(0));
  EXPECT_EQ(testcase->initinfo().logfile().get(field::filepath), (dir_ / "tc1.log").string());
}

TEST_F(ContextTest, AFailedSliceLeavesNoHalfBuiltTestcaseOrSubtest) {
  auto script = open_script();
  const std::string missing = (dir_ / "missing.log").string();
  // Reading the size of the missing log fails. If the testcase had been added to the script before
  // that, it would stay there unfinished.
  EXPECT_ANY_THROW(s().start_testcase(req("2", {{"tcid", "tc1"}, {"logfilepath", missing}})));
  EXPECT_TRUE(script->testcases().empty());
  EXPECT_EQ(script->get_testcase("tc1"), nullptr);
  EXPECT_EQ(current("2"), script);

  // The same id opens without a duplicate fault, although this is strict mode, so the failed
  // attempt did not keep it.
  auto testcase = open_testcase("tc1");
  EXPECT_ANY_THROW(s().start_subtest(req("2", {{"subtcid", "st1"}, {"logfilepath", missing}})));
  EXPECT_TRUE(testcase->subtests().empty());
  EXPECT_EQ(script->get_subtest("st1"), nullptr);
  EXPECT_EQ(current("2"), testcase);
}

TEST_F(ContextTest, AChildClientOpensASubtestInItsParentsTestcase) {
  auto script = open_script();
  auto testcase = open_testcase();
  s().register_client("h", "3", "h", "2");
  // Client 3 has no context of its own, so the testcase inherited from client 2 becomes the parent
  // of the subtest.
  s().start_subtest(req("3", {{"subtcid", "st1"}, {"logfilepath", log_}}));
  auto subtest = std::dynamic_pointer_cast<SubCaseResult>(current("3"));
  ASSERT_TRUE(subtest);
  EXPECT_EQ(subtest->get_parent(), testcase.get());
  // The subtest went onto the stack of client 3, so client 2 still sees its testcase.
  EXPECT_EQ(current("2"), testcase);
  EXPECT_EQ(s().state().clients.find_client("h", "3")->ctx_stack.size(), 1u);
  s().stop_subtest(req("3", result("passed").as_map()));
  // Its own stack is empty again and the lookup falls back to the inherited testcase.
  EXPECT_EQ(current("3"), testcase);
  EXPECT_EQ(count(script->summary(), "passed"), 1);
  // An inherited testcase is stopped but stays on its owner's stack.
  s().stop_testcase(req("3"));
  EXPECT_TRUE(testcase->isstopped());
  EXPECT_EQ(current("2"), testcase);
}

TEST_F(ContextTest, SetResultCountsOnlyTheCountedContexts) {
  auto script = open_script();
  // Pushes a section straight into the server's state, without a request, so that any tag can be
  // tried on an open script.
  auto push_section = [&](const char* tag) {
    auto section = std::make_shared<ScriptSection>(tag);
    section->set_parent(script.get());
    s().state().push_context(section, "h", "2");
    return section;
  };
  struct Case {
    const char* tag;
    bool option;
    // How much one result adds to the script's count of errored results.
    int64_t counted;
  };
  // A result counts for commonSetup and commonCleanup, and there only with the option on. The
  // other two tags add nothing even with it on.
  const Case cases[] = {{"commonSetup", true, 1}, {"commonCleanup", true, 1}, {"commonSetup", false, 0},
                        {"commonModify", true, 0}, {"setup", true, 0}};
  for (const Case& c : cases) {
    suite().initinfo().params().report().set("count_common_result_summary", c.option);
    // The summary keeps growing from case to case, so each one is judged by the difference.
    int64_t before = count(script->summary(), "errored");
    auto section = push_section(c.tag);
    s().set_result(req("2", result("ERRORED", "auto").as_map()));
    // The value is stored on the section in lower case, whether or not it is counted.
    EXPECT_EQ(section->node<Result>("result")->value(), "errored") << c.tag;
    EXPECT_EQ(count(script->summary(), "errored") - before, c.counted) << c.tag << " " << c.option;
    // Without this pop the next section would be pushed on top of this one, and the script would
    // not be current after the loop.
    s().state().pop_context("h", "2");
  }
  // Two of the five cases count, and they reach the suite as well.
  EXPECT_EQ(count(suite().summary(), "errored"), 2);

  s().set_result(req("2", result("Passed").as_map()));  // the script itself
  s().set_result(req("2", result("passed").as_map()));  // counted again
  // Repeated results add up, so the two above give 2; "pass" is not one of the counted words and
  // leaves the figure there.
  s().set_result(req("2", result("pass").as_map()));    // no result word
  EXPECT_EQ(count(script->summary(), "passed"), 2);
  EXPECT_EQ(count(suite().summary(), "passed"), 2);
}

TEST_F(ContextTest, SetResultFailures) {
  // Has to come before open_script, while client 1 still has nothing on its stack.
  EXPECT_THROW(s().set_result(req("1", result("passed").as_map())), AttributeError);  // no context
  auto script = open_script();
  auto testcase = open_testcase();
  // Three different failures: the member is missing, its value is a number and not text, or the
  // member is text where a struct is needed. None may change the summary.
  EXPECT_THROW(s().set_result(req("2")), KeyError);
  EXPECT_THROW(s().set_result(req("2", {{"result", Mapping{{"value", 3}}}})), TypeMismatchError);
  EXPECT_THROW(s().set_result(req("2", {{"result", "passed"}})), TypeMismatchError);
  EXPECT_EQ(count(script->summary(), "passed"), 0);
  // A failed set_result leaves the testcase open and current.
  EXPECT_THROW(s().stop_testcase(req("2", {{"result", nullptr}})), TypeMismatchError);
  EXPECT_EQ(current("2"), testcase);
  EXPECT_FALSE(testcase->isstopped());
}

TEST_F(ContextTest, StopRequestsTraceTheirSetResultCall) {
  open_script();
  open_testcase();
  // Drops the records of the opening requests, so the trace starts with the stop.
  capture_->clear();
  Value request = req("2", result("passed").as_map());
  s().stop_testcase(request);
  std::vector<std::string> trace;
  for (const auto& r : capture_->records())
    if (r.name == "zolt.ostrel.toplevel.decorators") trace.push_back(r.message);
  const std::string args = "Arguments are: (" + s().self_text() +
                           ", {'clienthost': 'h', 'pid': '2', 'result': {'value': 'passed'}}), {}";
  // The set_result trace lies inside that of stop_testcase and shows the same arguments, so the
  // whole request is handed on. The two spaces after the name in the exit lines are part of the
  // text.
  EXPECT_EQ(trace, (std::vector<std::string>{"############### Entering stop_testcase ###############", args,
                                             "############### Entering set_result ###############", args,
                                             "Returning None", "############### Exiting set_result  ###############",
                                             "Returning None",
                                             "############### Exiting stop_testcase  ###############"}));
}

TEST_F(ContextTest, ForcedClosesTraceTheStopRequestsTheyCall) {
  open_script();
  open_testcase();
  capture_->clear();
  // A testcase is already open, so in strict mode this start closes everything client 2 has open
  // and then throws.
  EXPECT_THROW(s().start_testcase(req("2", {{"tcid", "tc2"}, {"logfilepath", log_}})), InvalidOperationError);
  std::vector<std::string> entered;
  // Keeps the entry and exit lines and leaves out those for arguments and return values.
  for (const auto& r : capture_->records())
    if (r.name == "zolt.ostrel.toplevel.decorators" && r.message.rfind("###", 0) == 0) entered.push_back(r.message);
  // The closes run from the innermost element outwards, within the traced start request. Its exit
  // is logged even though it ends in a fault, and no set_result appears because the forced stops
  // carry no result.
  EXPECT_EQ(entered, (std::vector<std::string>{"############### Entering start_testcase ###############",
                                               "############### Entering stop_testcase ###############",
                                               "############### Exiting stop_testcase  ###############",
                                               "############### Entering stop_testscript ###############",
                                               "############### Exiting stop_testscript  ###############",
                                               "############### Exiting start_testcase  ###############"}));
}

TEST_F(ContextTest, SetAttributeHandsTheStructToTheCurrentElement) {
  lenient();
  // Nothing is open yet, so this only logs the first of the two warnings checked below.
  s().set_attribute(req("1"));
  s().start_testsuite(req("1", {{"jobname", "job"}, {"submitter", "me"}, {"archivefile", "a.zip"}}));
  s().set_attribute(req("1", {{"mailFiles", List{"/tmp/a", "/tmp/b"}}, {"archivefile", "b.zip"}}));
  EXPECT_EQ(suite().mailfiles().size(), 2u);
  EXPECT_EQ(suite().get("archivefile"), "b.zip");
  // Lenient mode forgives a wrong context but not a wrong type: this still throws.
  EXPECT_THROW(s().set_attribute(req("1", {{"xref", "file.py"}})), TypeMismatchError);

  s().start_jobrun(req("1"));
  // The suite took its attributes, but a job run takes none: the request returns nil and logs the
  // second warning.
  EXPECT_TRUE(s().set_attribute(req("1", {{"description", "d"}})).is_nil());
  EXPECT_EQ(messages(LogLevel::Warning),
            (std::vector<std::string>{"INVALID_OPERATION. Cannot ' set attribute ' in None.",
                                      "INVALID_OPERATION. Cannot ' set attribute ' in JobRun."}));
  s().set_mode(Mapping{{"mode", "strict"}});
  // In strict mode the same request on the job run throws, but client 1 is not terminated for it,
  // unlike after a stop in the wrong context.
  EXPECT_THROW(s().set_attribute(req("1")), InvalidOperationError);
  EXPECT_NO_THROW(current("1"));
}

}  // namespace
}  // namespace ostrel
