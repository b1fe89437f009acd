// get_summary_test, get_rerun_info and get_results: a job reported through the requests,
// and trees built directly for the rules on paths, task ids, order and depth.
#include "ostrel/reports/job_queries.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "ostrel/xmlrpc/xml_rpc_codec.hpp"
#include "ostrel/server/remote_requests.hpp"
#include "server/server_fixture.hpp"

namespace ostrel {
namespace {

// A step entry without steps, and one with.
Mapping step(const char* index, const char* name, const char* result, List steps = {}) {
  return Mapping{{"index", index}, {"name", name}, {"result", result}, {"steps", steps}};
}
Mapping section(const Value& name, const char* result, List steps = {}) {
  return Mapping{{"name", name}, {"result", result}, {"steps", steps}};
}
// Common sections, testcases and subtests share this one shape in the summary answer.
Mapping info(const char* uid, const char* name, const Value& description, const char* path, const char* module,
             const char* result, List sections = {}) {
  return Mapping{{"uid", uid},       {"name", name},     {"description", description}, {"path", path},
                 {"module", module}, {"result", result}, {"sections", sections}};
}

// The runner h/1 opens the suite and the job run; script clients report under it.
class JobQueriesTest : public testing::RealServerTest {
 protected:
  void SetUp() override {
    testing::RealServerTest::SetUp();
    log_ = (dir_ / "script.log").string();
    // The temporary stream closes at the end of the statement, so the file is complete before a
    // request names it.
    std::ofstream(log_) << "log";
    server().register_client("h", "1", "", "");
    call("start_testsuite", "1", {{"jobname", "job"}, {"submitter", "me"}, {"archivefile", "a.zip"}});
    call("start_jobrun", "1");
  }
  // Sends the request for client h/pid; a fault fails the test.
  void call(const std::string& name, const char* pid, std::initializer_list<Mapping::Entry> members = {}) {
    Mapping m{{"clienthost", "h"}, {"pid", pid}};
    for (const auto& [k, v] : members) m.set(k, v);
    const RemoteRequest* r = find_remote_request(name);
    // Returns from this helper alone, not from the test, but before the null entry would be used
    // below.
    ASSERT_NE(r, nullptr) << name;
    EXPECT_EQ(fault([&] { return r->call(server(), List{Value(m)}); }), "") << name;
  }
  static Mapping result(const char* value) { return Mapping{{"value", value}}; }
  // Opens the step for client 2 inside whatever is current there, so two calls in a row nest. The
  // id also serves as index.
  void step_(const char* id, const char* name) {
    call("start_scriptstep", "2",
         {{"id", id}, {"index", id}, {"logfilepath", log_}, {"name", name}, {"continue_", false}});
  }
  Value query(const char* name) { return find_remote_request(name)->call(server(), List{Value()}); }

  std::string log_;
};

// Suite and job run are open but no script has been reported. Summary and rerun still carry an
// order member; the results answer is keyed by task id alone.
TEST_F(JobQueriesTest, AnEmptyJob) {
  EXPECT_EQ(query("get_summary_test"), Value(Mapping{{"order", List{}}}));
  EXPECT_EQ(query("get_rerun_info"), Value(Mapping{{"order", List{}}}));
  EXPECT_EQ(query("get_results"), Value(Mapping{}));
}

// h/2 is a child of the runner, so its script joins the runner's job run. The three answers differ
// in what they take from it: the summary goes down to nested steps, rerun leaves out subtests and
// steps, and results leaves out the common sections.
TEST_F(JobQueriesTest, AJobOfCommonSectionsTestcasesSubtestsAndNestedSteps) {
  server().register_client("h", "2", "h", "1");
  call("start_testscript", "2", {{"logfilepath", log_}, {"taskid", "t1"}});
  // The module and the file path in the expected entries come from extra and xref.
  call("start_commonsetup", "2",
       {{"logfilepath", log_}, {"extra", Mapping{{"module", "bringup"}}}, {"xref", Mapping{{"file", "/s/t1.py"}}}});
  call("start_sharedsubsection", "2", {{"name", "connect"}});
  step_("1", "ping");
  step_("1", "arp");  // nested
  call("stop_scriptstep", "2", {{"result", result("passed")}});
  call("stop_scriptstep", "2", {{"result", result("passed")}});
  call("stop_sharedsubsection", "2", {{"result", result("Passed")}});
  call("stop_commonsetup", "2", {{"result", result("Passed")}});

  call("start_testcase", "2", {{"tcid", "tc1"}, {"logfilepath", log_}, {"name", "Ping"}, {"description", "d1"}});
  call("start_scriptsection", "2", {{"sectionid", "setup"}, {"logfilepath", log_}});
  step_("1", "configure");
  step_("1", "a");
  // b opens inside a, so the next two stops close b and then a. c therefore lands beside a under
  // configure, and the last stop gives configure its result. a, b and c report none and show an
  // empty string.
  step_("1", "b");
  call("stop_scriptstep", "2");
  call("stop_scriptstep", "2");
  step_("2", "c");
  call("stop_scriptstep", "2");
  call("stop_scriptstep", "2", {{"result", result("failed")}});
  // The failed step isn't carried upwards: the section shows the result reported for it.
  call("stop_scriptsection", "2", {{"result", result("passed")}});
  call("start_subtest", "2", {{"subtcid", "st1"}, {"logfilepath", log_}, {"name", "first"}});
  call("stop_subtest", "2", {{"result", result("Passed")}});
  // Has no name, so its id takes the place: "Ping.st2" beside "Ping.first".
  call("start_subtest", "2", {{"subtcid", "st2"}, {"logfilepath", log_}});
  call("stop_subtest", "2", {{"result", result("FAILED")}});
  call("stop_testcase", "2", {{"result", result("Failed")}});
  call("start_testcase", "2", {{"tcid", "tc2"}, {"logfilepath", log_}});
  call("stop_testcase", "2");
  // A verify section after the testcases is still listed before them.
  call("start_commonverify", "2", {{"logfilepath", log_}});
  call("stop_commonverify", "2", {{"result", result("errored")}});
  call("start_commoncleanup", "2", {{"logfilepath", log_}});
  call("stop_commoncleanup", "2", {{"result", result("passed")}});
  call("stop_testscript", "2");

  server().register_client("h", "3", "h", "1");
  call("start_testscript", "3", {{"logfilepath", log_}, {"taskid", "t2"}});
  call("stop_testscript", "3");

  List setup_steps{step("1", "ping", "passed", {step("1", "arp", "passed")})};
  List case_steps{
      step("1", "configure", "failed", {step("1", "a", "", {step("1", "b", "")}), step("2", "c", "")})};
  // Common setup and verify come first, then the testcases, each followed by its subtests, then
  // cleanup. Results are in lower case whatever was reported, such as FAILED for st2.
  Mapping expected{
      {"order", List{"t1", "t2"}},
      {"t1", List{info("commonSetup", "commonSetup", "", "/s/t1.py", "bringup", "passed",
                       {section("connect", "passed", setup_steps)}),
                  info("commonVerify", "commonVerify", "", "", "", "errored"),
                  info("tc1", "Ping", "d1", "", "", "failed", {section("setup", "passed", case_steps)}),
                  info("st1", "Ping.first", "", "", "", "passed"), info("st2", "Ping.st2", "", "", "", "failed"),
                  info("tc2", "tc2", "", "", "", ""),
                  info("commonCleanup", "commonCleanup", "", "", "", "passed")}},
      {"t2", List{}}};
  EXPECT_EQ(repr(query("get_summary_test")), repr(expected));

  auto entry = [](const char* name, const char* result) { return Mapping{{"name", name}, {"result", result}}; };
  // Rerun spells the results in upper case and gives setup and cleanup other names than the
  // summary. Verify has no member of its own and joins the testcases list. A script without setup
  // or cleanup gets empty mappings for them, and t2, with no path to offer, gets nil as its file.
  Mapping rerun{
      {"order", List{"t1", "t2"}},
      {"t1", Mapping{{"commonSetup", entry("common_setup", "PASSED")},
                     {"testcases", List{entry("commonVerify", "ERRORED"), entry("Ping", "FAILED"), entry("tc2", "")}},
                     {"commonCleanup", entry("common_cleanup", "PASSED")},
                     {"testscript", "/s/t1.py"}}},
      {"t2", Mapping{{"commonSetup", Mapping{}}, {"testcases", List{}}, {"commonCleanup", Mapping{}},
                     {"testscript", nullptr}}}};
  EXPECT_EQ(repr(query("get_rerun_info")), repr(rerun));

  // Subtest keys join the ids, not the names, and come before the key of their testcase.
  Mapping results{{"t1", Mapping{{"tc1.st1", "passed"}, {"tc1.st2", "failed"}, {"tc1", "failed"}, {"tc2", ""}}},
                  {"t2", Mapping{}}};
  EXPECT_EQ(repr(query("get_results")), repr(results));
  // Proves that requests are traced at all; otherwise the empty trace after the queries would say
  // nothing.
  EXPECT_TRUE(trace().size() > 0);
  clear_log();
  for (const char* name : {"get_summary_test", "get_rerun_info", "get_results"}) query(name);
  EXPECT_TRUE(trace().empty());
}

// Trees built directly, without a server.
class JobTreeTest : public ::testing::Test {
 protected:
  std::shared_ptr<TestScript> script(const char* taskid) {
    auto s = testing::make_script();
    root_.testsuite().jobrun().add_testscript(s, taskid);
    return s;
  }
  static void common(TestScript& s, const char* tag, const char* path) {
    s.add_scriptsection(Mapping{{"sectionid", tag}, {"xref", Mapping{{"file", path}}}});
  }
  static void testcase(TestScript& s, const char* tcid, const char* path) {
    s.add_testcase(Mapping{{"tcid", tcid}, {"xref", Mapping{{"file", path}}}});
  }
  static Value file_of(const Mapping& rerun, const char* taskid) {
    // Tells a missing member ("absent") from one that is nil. The task id must be in the report,
    // since its lookup is dereferenced untested.
    return rerun.find(taskid)->as_map().find("testscript") ? *rerun.find(taskid)->as_map().find("testscript")
                                                           : Value("absent");
  }

  Ostrel root_;
};

// The search goes setup, cleanup, testcase, and an empty path passes the turn on. If paths exist
// but none has text, the answer is an empty string, as for c; with nothing to ask, as for d, it is
// nil.
TEST_F(JobTreeTest, TheScriptFileIsTheFirstPathThatIsNotEmpty) {
  auto a = script("a");  // setup empty, cleanup named
  common(*a, "commonSetup", "");
  common(*a, "commonCleanup", "/c.py");
  testcase(*a, "tc", "/t.py");
  auto b = script("b");  // the setup's path wins
  common(*b, "commonVerify", "/v.py");
  common(*b, "commonSetup", "/s.py");
  auto c = script("c");  // paths all empty
  testcase(*c, "tc", "");
  script("d");  // nothing to name a path
  auto e = script("e");  // the last setup counts
  common(*e, "commonSetup", "/first.py");
  common(*e, "commonSetup", "");
  testcase(*e, "tc", "/t.py");
  Mapping rerun = rerun_report(root_);
  EXPECT_EQ(file_of(rerun, "a"), "/c.py");
  EXPECT_EQ(file_of(rerun, "b"), "/s.py");
  EXPECT_EQ(file_of(rerun, "c"), "");
  EXPECT_TRUE(file_of(rerun, "d").is_nil());
  EXPECT_EQ(file_of(rerun, "e"), "/t.py");
}

// A later script with the same task id replaces the earlier one's member; order lists both.
TEST_F(JobTreeTest, ARepeatedTaskIdKeepsTheLaterScript) {
  testcase(*script("t"), "first", "");
  auto later = script("t");
  testcase(*later, "second", "");
  // Gives the later script a second entry, so the two entries counted below can't come from the
  // earlier one.
  later->testcases()[0].node_as<CaseResult>()->add_subtest(Mapping{{"subtcid", "x"}});
  Mapping summary = summary_test_report(root_);
  EXPECT_EQ(*summary.find("order"), Value(List{"t", "t"}));
  ASSERT_EQ(summary.find("t")->as_list().size(), 2u);
  EXPECT_EQ(*summary.find("t")->as_list()[0].as_map().find("uid"), "second");
  EXPECT_EQ(*rerun_report(root_).find("order"), Value(List{"t", "t"}));
  EXPECT_EQ(task_results(root_), (Mapping{{"t", Mapping{{"second.x", ""}, {"second", ""}}}}));
}

TEST_F(JobTreeTest, NamesDescriptionsAndModulesFallBack) {
  auto s = script("t");
  // An empty name is shown as "testcase", but the subtest's name is joined from the raw empty
  // name, which gives ".subtest" and not "testcase.subtest".
  auto a = s->add_testcase(Mapping{{"tcid", "a"}, {"name", ""}, {"description", "from init info"}});
  a->add_subtest(Mapping{{"subtcid", "a1"}});
  // Both places give a description; the one in extra wins.
  s->add_testcase(Mapping{{"tcid", "b"},
                          {"description", "from init info"},
                          {"extra", Mapping{{"description", "from extra"}, {"module", "m"}}}});
  auto c = s->add_testcase(Mapping{{"tcid", "c"}});
  c->add_subtest(Mapping{{"subtcid", "c1"}});
  c->initinfo().set(field::name, 7);  // a name that cannot be joined: c's subtests are left out
  Mapping summary = summary_test_report(root_);
  const List& infos = summary.find("t")->as_list();
  // The four are a, a1, b and c: c1 is left out, but c itself is still listed, with the number as
  // its name.
  ASSERT_EQ(infos.size(), 4u);
  auto member = [&](size_t i, const char* name) { return *infos[i].as_map().find(name); };
  EXPECT_EQ(member(0, "name"), "testcase");
  EXPECT_EQ(member(0, "uid"), "a");
  EXPECT_EQ(member(0, "description"), "from init info");
  EXPECT_EQ(member(0, "module"), "");
  EXPECT_EQ(member(1, "name"), ".subtest");  // both names empty
  EXPECT_EQ(member(2, "description"), "from extra");
  EXPECT_EQ(member(2, "module"), "m");
  EXPECT_EQ(member(3, "name"), 7);
}

TEST_F(JobTreeTest, SectionsAreListedEarliestFirstAndLeftInPlace) {
  auto s = script("t");
  testcase(*s, "tc", "");
  auto* tc = s->testcases()[0].node_as<CaseResult>();
  // Added out of time order. late and also_late will share a start time, so the sort must be
  // stable to keep them in the order they were added.
  for (const char* id : {"late", "early", "also_late"}) tc->add_scriptsection(Mapping{{"sectionid", id}});
  const List& sections = tc->sections();
  sections[0].as_node()->set(field::starttime, DateTime{2000});
  sections[1].as_node()->set(field::starttime, DateTime{1000});
  sections[2].as_node()->set(field::starttime, DateTime{2000});
  Mapping summary = summary_test_report(root_);
  const List& entries = summary.find("t")->as_list()[0].as_map().find("sections")->as_list();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(*entries[0].as_map().find("name"), "early");
  EXPECT_EQ(*entries[1].as_map().find("name"), "late");
  EXPECT_EQ(*entries[2].as_map().find("name"), "also_late");
  // The tree keeps its own order; sorting affects the answer alone.
  EXPECT_EQ(sections[0].as_node()->get(field::name), "late");
}

// Steps nest as deep as an answer can carry; one level more fails as the codec would,
// before the answer is built.
TEST_F(JobTreeTest, StepsNestToTheDepthThatAnAnswerCarries) {
  auto s = script("t");
  testcase(*s, "tc", "");
  auto section = s->testcases()[0].node_as<CaseResult>()->add_scriptsection(Mapping{{"sectionid", "s"}});
  StepHolder* holder = section.get();
  // Six levels are spent before the first step: the answer, the script's list, the testcase, its
  // sections list, the section and its steps list. A step adds two, its mapping and its own steps
  // list. With a limit of 20, for example, seven steps fit: 6 + 2 * 7 = 20.
  const size_t deepest = (rpc::kMaxNesting - 6) / 2;
  // The raw pointer outlives the returned handle because the parent keeps its child step.
  for (size_t level = 1; level <= deepest; ++level) holder = holder->add_scriptstep(Mapping{{"index", "1"}}).get();
  // Encoding the answer shows that the depth the report allows is one the codec accepts.
  EXPECT_NO_THROW(rpc::write_response(summary_test_report(root_)));
  // Two more levels exceed the limit, so the report itself throws and no call to the codec is
  // needed.
  holder->add_scriptstep(Mapping{{"index", "1"}});
  try {
    summary_test_report(root_);
    FAIL() << "built";
  } catch (const ValueError& e) {
    EXPECT_EQ(e.message(), "values nested too deeply to marshal");
  }
  // The rerun answer carries no steps, so their depth cannot stop it.
  EXPECT_NO_THROW(rerun_report(root_));
}

}  // namespace
}  // namespace ostrel
