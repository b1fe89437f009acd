// set_runinfo, set_initinfo, set_ancestor_initinfo and the run-information records
// (add_userfield, abort, pause, unpause, add_checkpoint) on a real server, in process.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ostrel/run_items.hpp"
#include "ostrel/runinfo/abort.hpp"
#include "server/stack_fixture.hpp"

namespace ostrel {
namespace {

// The base fixture leaves suite, job run and script open for process 1 on h, with the script
// current. The tests open or pop contexts from there, send requests, many of them through fault(),
// which gives an empty string on success and "code:text" on a fault, and then read the context
// itself. restore() brings those three contexts back between cases.
class InfoRequestsTest : public testing::StackTest {
 protected:
  // Dereferences without a test, so the context must already hold run information; a harness
  // handler has none before its first request.
  static const RunInfo& runinfo_of(const OstrelNode& e) { return *e.node<RunInfo>(field::runinfo); }
  static size_t comments_in(const OstrelNode& e) {
    const Value& comments = runinfo_of(e).get(field::comments);
    return comments.is_nil() ? 0 : comments.node_as<PlainList>()->size();
  }
};

// Each kind that keeps run information takes the struct; the others are refused, in
// strict mode with fault 111 and without closing anything.
TEST_F(InfoRequestsTest, RunInformationGoesToTheCurrentContextOrIsRefused) {
  struct Case {
    const char* name;
    // Runs inside the loop and not while the table is built, because it moves the stack and
    // returns the innermost context it leaves open.
    std::function<NodePtr()> open;
  };
  // The openers assume that the script is current. Where a kind needs a parent, that is opened
  // first: the step sits in a section, the subtest in a testcase. The job run is reached by
  // popping the script, and Clean by popping two contexts so that it opens under the suite.
  const std::vector<Case> holders = {
      {"job run", [&] { pop(); return current(); }},
      {"testcase", [&] { return open(testing::make_testcase()); }},
      {"subtest", [&] { open(testing::make_testcase()); return open(testing::make_subtest()); }},
      {"section", [&] { return open(testing::make_section()); }},
      {"subsection", [&] { open(testing::make_section("commonSetup")); return open(testing::make_subsection()); }},
      {"step", [&] { open(testing::make_section()); return open(testing::make_step()); }},
      {"handler section", [&] { return open(testing::make_handler("pretestHandler")); }},
      {"clean", [&] { pop(2); return open(std::make_shared<Clean>()); }},
  };
  for (const Case& c : holders) {
    NodePtr holder = c.open();
    EXPECT_EQ(fault([&] { return server().set_runinfo(req({{"comment", "seen"}, {"diag", "d"}})); }), "") << c.name;
    EXPECT_EQ(comments_in(*holder), 1u) << c.name;
    restore();
  }

  // After the last restore() the script is current, a kind that has no run information.
  EXPECT_EQ(fault([&] { return server().set_runinfo(req({{"comment", "c"}})); }),
            "111:In process 1 on h: NO_RUNINFO. The current context TestScript does not have runinfo section.");
  EXPECT_EQ(own_stack_size(), 3u);
  pop(3);
  // With the stack empty the context is shown as None. Lenient mode turns the refusal into a
  // warning, which lacks the "In process 1 on h" prefix of the fault.
  lenient();
  EXPECT_EQ(fault([&] { return server().set_runinfo(req()); }), "");
  EXPECT_EQ(warnings().back(), "NO_RUNINFO. The current context None does not have runinfo section.");
  // Required members are checked in lenient mode too: a struct without pid still faults. The
  // integer clienthost draws no complaint first.
  EXPECT_EQ(fault([&] { return server().set_runinfo(Mapping{{"clienthost", 1}}); }), missing("pid"));
}

// A harness handler gets its run information with the first request and keeps adding to
// it, whatever element holds the handler.
TEST_F(InfoRequestsTest, AHarnessHandlerKeepsWhatEachRequestRecords) {
  for (const char* parent : {"section", "testcase"}) {
    restore();
    if (std::string(parent) == "section") {
      open(testing::make_section());
    } else {
      open(testing::make_testcase());
    }
    auto handler = open(std::make_shared<OrvHandler>());
    // Opening the handler creates no run information; the pause below is what brings it into
    // being.
    EXPECT_TRUE(handler->get(field::runinfo).is_nil());
    server().pause(req({{"condition", "link down"}, {"pausefile", "/tmp/p"}}));
    server().unpause(req());
    server().add_userfield(req({{"name", "a"}, {"value", "1"}}));
    server().add_userfield(req({{"name", "b"}, {"value", "2"}}));
    ASSERT_TRUE(handler->node<RunInfo>(field::runinfo)) << parent;
    const RunInfo& info = runinfo_of(*handler);
    // One pause after two requests: unpause marks the open pause as stopped and adds no second
    // entry. The two user fields, in contrast, both stay.
    ASSERT_EQ(info.pauses().size(), 1u) << parent;
    EXPECT_TRUE(info.pauses()[0].as_node()->isstopped()) << parent;
    EXPECT_EQ(info.get(field::userfields).as_list().size(), 2u) << parent;
    EXPECT_TRUE(warnings().empty()) << parent;
  }
}

// Works outwards from the testcase to the script and the suite, which become current as the
// contexts inside them are popped. Clean and a handler are then tried under the suite.
TEST_F(InfoRequestsTest, InitInformationGoesToTheCurrentContextOrIsRefused) {
  auto testcase = open(testing::make_testcase());
  EXPECT_EQ(fault([&] { return server().set_initinfo(req({{"name", "Ping"}, {"description", "d"}})); }), "");
  EXPECT_EQ(testcase->name(), "Ping");
  pop();
  EXPECT_EQ(fault([&] { return server().set_initinfo(req({{"pargs", "-v"}})); }), "");
  EXPECT_EQ(script_->initinfo().get(field::pargs), "-v");
  pop(2);
  EXPECT_EQ(fault([&] { return server().set_initinfo(req({{"release", "7.1"}})); }), "");
  EXPECT_EQ(suite_->initinfo().get(field::release), "7.1");
  auto clean = open(std::make_shared<Clean>());
  EXPECT_EQ(fault([&] { return server().set_initinfo(req({{"script", "clean.sh"}})); }), "");
  EXPECT_EQ(clean->initinfo().get(field::script), "clean.sh");
  pop();
  // The handler does have init information, but of a type without set_args, so the answer is an
  // attribute error with code 1 and not the refusal with code 111.
  open(testing::make_handler("setupHandler"));
  EXPECT_EQ(fault([&] { return server().set_initinfo(req({{"name", "x"}})); }),
            "1:AttributeError:'InfraHandlerInitInfo' object has no attribute 'set_args'");
  pop();

  // Kinds without init information, each refused with its own text form.
  struct Case {
    std::function<NodePtr()> open;
    const char* shown;
  };
  // The openers don't pop, so the five contexts nest in list order, from the job run in the suite
  // down to the harness handler in the step. That works because a refusal leaves the stack as it
  // is.
  const std::vector<Case> refused = {
      {[&] { return open(testing::make_jobrun()); }, "JobRun"},
      {[&] { return open(testing::make_section()); }, "ScriptSection(tag='section', name='section')"},
      {[&] { return open(testing::make_subsection()); }, "SubSection(id='', name='')"},
      {[&] { return open(testing::make_step()); }, "ScriptStep"},
      {[&] { return open(std::make_shared<OrvHandler>()); }, "OrvHandler"},
  };
  for (const Case& c : refused) {
    NodePtr at = c.open();
    EXPECT_EQ(fault([&] { return server().set_initinfo(req({{"name", "x"}})); }),
              std::string("111:In process 1 on h: NO_INITINFO. The current context ") + c.shown +
                  " does not have initinfo section.");
    EXPECT_EQ(current(), at);  // nothing closed
  }
}

// The starting stack is suite, job run, script, testcase, section, with the section current. The
// generations member says how many parent links to follow before the init information is written.
TEST_F(InfoRequestsTest, AncestorInitInformationWalksUpTheParentLinks) {
  auto testcase = open(testing::make_testcase());
  auto section = open(testing::make_section());
  auto named = [&](const Value& generations) {
    Value r = req({{"name", "n"}});
    if (!generations.is_nil()) r.as_map().set("generations", generations);
    return r;
  };
  auto name_of = [](const OstrelNode& e) { return e.node<OstrelNode>(field::initinfo)->get(field::name); };
  // Without a count the walk takes one step, from the section to the testcase; a count of 2 below
  // goes on to the script.
  EXPECT_EQ(fault([&] { return server().set_ancestor_initinfo(named(nullptr)); }), "");
  EXPECT_EQ(testcase->name(), "n");
  EXPECT_EQ(fault([&] { return server().set_ancestor_initinfo(req({{"pargs", "p"}, {"generations", 2}})); }), "");
  EXPECT_EQ(script_->initinfo().get(field::pargs), "p");
  // A boolean passes as an integer, so true means one step and the testcase gets "q". The string
  // "2" below isn't converted.
  EXPECT_EQ(fault([&] { return server().set_ancestor_initinfo(req({{"pargs", "q"}, {"generations", true}})); }), "");
  EXPECT_EQ(testcase->initinfo().get(field::pargs), "q");
  EXPECT_EQ(fault([&] { return server().set_ancestor_initinfo(named("2")); }),
            "1:TypeError:'str' object cannot be interpreted as an integer");

  // From a step of the section: one step up is the section, which has none; the message
  // names the step.
  open(testing::make_step());
  EXPECT_EQ(fault([&] { return server().set_ancestor_initinfo(named(1)); }),
            "111:In process 1 on h: NO_INITINFO. The current context ScriptStep does not have initinfo section.");
  pop(3);
  // At the job run: 0 and less stay at the job run (refused), 2 meet the top after 1 step.
  pop();
  for (const Value& generations : {Value(0), Value(-3)}) {
    EXPECT_EQ(fault([&] { return server().set_ancestor_initinfo(named(generations)); }),
              "111:In process 1 on h: NO_INITINFO. The current context JobRun does not have initinfo section.");
  }
  // The first step reaches the suite, the second finds no parent. The message names the context
  // where the walk began and the steps that succeeded, here 1; from the suite below it is 0.
  EXPECT_EQ(fault([&] { return server().set_ancestor_initinfo(named(2)); }),
            "1:LookupError:Object: jobrun doesn't have parent on this level, max level reached: 1");
  pop();
  EXPECT_EQ(fault([&] { return server().set_ancestor_initinfo(named(1)); }),
            "1:LookupError:Object: testsuite doesn't have parent on this level, max level reached: 0");
  // Zero steps means the current context itself, and the suite does keep init information.
  EXPECT_EQ(fault([&] { return server().set_ancestor_initinfo(named(0)); }), "");
  EXPECT_EQ(name_of(*suite_), "n");
  pop();
  // With nothing open, one step asks None for a parent and ends in an attribute error. Zero steps
  // asks for no parent, so the call gets as far as the ordinary refusal.
  EXPECT_EQ(fault([&] { return server().set_ancestor_initinfo(named(1)); }),
            "1:AttributeError:'NoneType' object has no attribute 'get_parent'");
  EXPECT_EQ(fault([&] { return server().set_ancestor_initinfo(named(0)); }),
            "111:In process 1 on h: NO_INITINFO. The current context None does not have initinfo section.");
}

// The four records reach set_runinfo inside one member that holds the caller's struct.
TEST_F(InfoRequestsTest, RecordsGoThroughSetRunInfoInOneMember) {
  auto testcase = open(testing::make_testcase());
  clear_log();
  EXPECT_EQ(fault([&] {
              return server().add_userfield(req({{"name", "build"}, {"value", "42"}, {"comment", "extra member"}}));
            }),
            "");
  EXPECT_EQ(trace(),
            (std::vector<std::string>{"> add_userfield", "> set_runinfo", "< set_runinfo", "< add_userfield"}));
  const List& fields = runinfo_of(*testcase).get(field::userfields).as_list();
  ASSERT_EQ(fields.size(), 1u);
  EXPECT_EQ(*fields[0].as_node()->get_attrs()->find("name"), "build");
  EXPECT_EQ(comments_in(*testcase), 0u);  // the comment travelled inside userField

  server().abort(req({{"condition", "fatal"}, {"abortfile", "/tmp/a"}}));
  const List& aborts = runinfo_of(*testcase).get(field::aborts).as_list();
  ASSERT_EQ(aborts.size(), 1u);
  EXPECT_EQ(aborts[0].as_node()->get(field::condition), "fatal");

  server().pause(req({{"condition", "wait"}, {"pausefile", "/tmp/p"}}));
  clear_log();
  server().unpause(req());
  // Unpause leaves no lines of its own in the trace, unlike add_userfield above; just the inner
  // set_runinfo shows.
  EXPECT_EQ(trace(), (std::vector<std::string>{"> set_runinfo", "< set_runinfo"}));
  ASSERT_EQ(runinfo_of(*testcase).pauses().size(), 1u);
  EXPECT_EQ(runinfo_of(*testcase).pauses()[0].as_node()->get(field::pausefile), "/tmp/p");
  EXPECT_TRUE(runinfo_of(*testcase).pauses()[0].as_node()->isstopped());

  // Rules in list order: the record's own members before pid and clienthost.
  EXPECT_EQ(fault([&] { return server().add_userfield(req({{"name", "n"}})); }), missing("value"));
  EXPECT_EQ(fault([&] { return server().add_userfield(req()); }), missing("name"));
  EXPECT_EQ(fault([&] { return server().pause(Mapping{{"condition", "c"}, {"pausefile", "f"}}); }), missing("pid"));
}

TEST_F(InfoRequestsTest, RecordsAreRefusedWhereThereIsNoRunInformation) {
  struct Case {
    std::function<Value()> call;
    const char* operation;
  };
  const std::vector<Case> cases = {
      {[&] { return server().add_userfield(req({{"name", "n"}, {"value", "v"}})); }, " add userfield "},
      {[&] { return server().abort(req({{"condition", "c"}, {"abortfile", "f"}})); }, " abort "},
      {[&] { return server().pause(req({{"condition", "c"}, {"pausefile", "f"}})); }, " pause "},
      {[&] { return server().unpause(req()); }, " unpause "},
      {[&] { return server().add_checkpoint(req({{"name", "n"}, {"result", "r"}})); }, " add checkpoint "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(fault(c.call), std::string("111:In process 1 on h: INVALID_OPERATION. Cannot '") + c.operation +
                                  "' in TestScript.");
  }
  EXPECT_EQ(own_stack_size(), 3u);
  pop(3);
  lenient();
  for (const Case& c : cases) {
    clear_log();
    EXPECT_EQ(fault(c.call), "");
    EXPECT_EQ(warnings(), std::vector<std::string>{std::string("INVALID_OPERATION. Cannot '") + c.operation +
                                                   "' in None."});
  }
}

TEST_F(InfoRequestsTest, CheckpointsBelongToScriptSectionsOfAnyTag) {
  auto common = open(testing::make_section("commonSetup"));
  server().add_checkpoint(req({{"name", "link"}, {"result", "Pass"}}));
  server().add_checkpoint(req({{"name", "route"}, {"result", "failed"}, {"note", "ignored"}}));
  const List& checkpoints = common->get(field::checkpoints).as_list();
  ASSERT_EQ(checkpoints.size(), 2u);
  EXPECT_EQ(checkpoints[0].as_node()->get(field::name), "link");
  EXPECT_EQ(checkpoints[0].as_node()->get(field::result), "Pass");
  EXPECT_EQ(checkpoints[1].as_node()->get(field::name), "route");
  // A checkpoint result does not count in the script's totals: they still equal a fresh counter,
  // although one checkpoint failed.
  EXPECT_EQ(script_->summary().to_mapping(), results::ResultCounter().to_mapping());

  for (NodePtr e : {NodePtr(testing::make_subsection()), NodePtr(testing::make_step()),
                    NodePtr(testing::make_handler("pretestHandler"))}) {
    // The contexts pile up inside the common setup, so having a script section further out isn't
    // enough; the current context decides.
    open(e);
    EXPECT_EQ(fault([&] { return server().add_checkpoint(req({{"name", "n"}, {"result", "r"}})); }),
              "111:In process 1 on h: INVALID_OPERATION. Cannot ' add checkpoint ' in " + e->str() + ".");
  }
  // The handler is still current and would refuse a checkpoint, but the absent member is reported
  // first.
  EXPECT_EQ(fault([&] { return server().add_checkpoint(req({{"name", "n"}})); }), missing("result"));
}

}  // namespace
}  // namespace ostrel
