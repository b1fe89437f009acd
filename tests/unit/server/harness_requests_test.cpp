// The harness-handler and clean-section requests on a real server, called in process.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "ostrel/testscriptinitinfo/script_orv_handler.hpp"
#include "server/server_fixture.hpp"

namespace ostrel {
namespace {

using namespace ostrel::testing;
using S = ReportServer;
using Lines = std::vector<std::string>;

// Calls go straight to the server's methods, with members packed by req(), and the results are
// read back from the current context, the captured log and the fault text.
class HarnessRequestTest : public ContextRequestTest {
 protected:
  Value start_orvhandler(std::initializer_list<Mapping::Entry> members = {{"name", "h1"}}) {
    return server().start_orvhandler(req(members));
  }
  // The cast gives null when the current context is of another type, so a non-null result also
  // shows that a handler is what was opened.
  std::shared_ptr<OrvHandler> current_handler() { return std::dynamic_pointer_cast<OrvHandler>(current()); }
  // Takes a pointer to a member so that one helper serves the different start requests. The ASSERT
  // inside returns from this helper alone, so after a failed start the calling test still runs on.
  void start(Value (ReportServer::*request)(const Value&), std::initializer_list<Mapping::Entry> members) {
    Value r = req(members);
    r.as_map().set("logfilepath", logfile_);
    ASSERT_EQ((server().*request)(r), Value());
  }
};

TEST_F(HarnessRequestTest, OpensInTestcasesSubtestsAndSectionsAsTheirLastHandler) {
  // Runs a whole start and stop in whatever context is current and ends in that same context,
  // which lets the calls below be chained while the nesting deepens.
  auto opens_in_current = [&](const std::string& where) {
    SCOPED_TRACE(where);
    NodePtr parent = current();
    EXPECT_EQ(start_orvhandler({{"name", "h1"}, {"condition", "failed"}}), Value());
    auto handler = current_handler();
    ASSERT_TRUE(handler);
    EXPECT_EQ(handler->get_parent(), parent.get());
    EXPECT_EQ(parent->get(field::orvhandlers).as_list().back().as_node(), handler);
    EXPECT_EQ(handler->get(field::name), "h1");
    EXPECT_EQ(handler->get(field::condition), "failed");
    EXPECT_TRUE(handler->isstarted());
    // Drops what the start logged, so that the trace compared below holds the stop request alone.
    clear_log();
    EXPECT_EQ(server().stop_orvhandler(req({{"result", Mapping{{"value", "passed"}}}})), Value());
    EXPECT_EQ(trace(), (Lines{"> stop_orvhandler", "< stop_orvhandler"}));  // the result is not applied
    EXPECT_TRUE(handler->isstopped());
    EXPECT_EQ(current(), parent);
  };
  start(&S::start_testcase, {{"tcid", "tc1"}});
  opens_in_current("testcase");
  start(&S::start_subtest, {{"subtcid", "st1"}});
  opens_in_current("subtest");
  start(&S::start_scriptsection, {{"sectionid", "setup"}});
  opens_in_current("section");
  // Takes off the section, the subtest and the testcase. Their handlers are already stopped, so
  // three pops are enough to reach the script, where a common setup can start.
  for (int i = 0; i < 3; ++i) server().state().pop_context("h", "1");
  start(&S::start_commonsetup, {});
  opens_in_current("common section");

  // No duplicate test: the same name twice gives two handlers.
  opens_in_current("common section again");
  // The last two calls both ran in this common section with the name h1, and each added its own
  // entry.
  EXPECT_EQ(current()->get(field::orvhandlers).as_list().size(), 2u);
  EXPECT_TRUE(warnings().empty());
}

// An absent condition becomes an empty string, while a null that was sent stays null: the default
// fills in for a missing member, not for a null one.
TEST_F(HarnessRequestTest, TheConditionIsKeptAsSent) {
  start(&S::start_testcase, {{"tcid", "tc1"}});
  start_orvhandler();
  EXPECT_EQ(current_handler()->get(field::condition), "");
  server().stop_orvhandler(req());
  start_orvhandler({{"name", "h2"}, {"condition", nullptr}});
  EXPECT_EQ(current_handler()->get(field::condition), Value());
  // Handler h2 is still open here, a context that refuses another handler, yet the fault is about
  // the missing name: the arguments are checked before the context.
  EXPECT_EQ(fault([&] { return start_orvhandler({{"condition", "x"}}); }), missing("name"));
  // Searching backwards from position 0 can match only at the very start, so a result of 0 means
  // that the fault begins with this prefix, whatever text follows.
  EXPECT_EQ(fault([&] { return start_orvhandler({{"name", "x"}, {"condition", 1}}); }).rfind("1:TypeMismatchError:", 0),
            0u);
}

TEST_F(HarnessRequestTest, WrongContextsAreRefused) {
  lenient();
  // In lenient mode a refused start still answers with an empty value, so the refusal shows only
  // in the unchanged context and the single warning.
  auto refused = [&](const std::string& shown) {
    SCOPED_TRACE(shown);
    NodePtr before = current();
    clear_log();
    EXPECT_EQ(start_orvhandler(), Value());
    EXPECT_EQ(current(), before);
    EXPECT_EQ(warnings(), Lines{"INVALID_START_REQUEST. Cannot start OrvHandler context inside " + shown + "."});
  };
  refused("TestScript");
  start(&S::start_commonsetup, {});
  start(&S::start_sharedsubsection, {{"name", "sub"}});
  refused("SubSection(id='sub', name='sub')");
  start(&S::start_scriptstep, {{"id", "1"}, {"index", "1"}, {"name", "n"}, {"continue_", false}});
  refused("ScriptStep");
  // The refused starts opened nothing, so the step, the subsection and the common setup are the
  // three contexts to take off.
  for (int i = 0; i < 3; ++i) server().state().pop_context("h", "1");
  start(&S::start_testcase, {{"tcid", "tc1"}});
  start_orvhandler();
  refused("OrvHandler");

  // The handler opened above is still current, so the first stop is a proper one even in strict
  // mode. The second finds the testcase instead, and this time the mismatch is a fault and the
  // client ends up terminated.
  server().set_mode(Mapping{{"mode", "strict"}});
  server().stop_orvhandler(req());
  EXPECT_EQ(fault([&] { return server().stop_orvhandler(req()); }),
            strict_fault("INVALID_STOP_REQUEST. Received stop request for OrvHandler in a Testcase(id=tc1) context."));
  EXPECT_TRUE(clients().find_client("h", "1")->terminated);
}

TEST_F(HarnessRequestTest, ScriptHandlersAreDeclaredInTheScriptsInitInfo) {
  const List& declared = script_->initinfo().orvhandlers();
  struct Case {
    Value type;  // "absent" leaves the member out
    std::string fault;
  };
  const std::string invalid = "104:Invalid option for a certain field/element";
  // Values are compared with case, so "Section" is refused although "section" is accepted. A null
  // is refused too, while leaving the member out gives "testcase".
  const Case cases[] = {{"absent", ""},       {"section", ""},     {"testcase", ""},
                        {"Section", invalid}, {"subtest", invalid}, {nullptr, invalid}};
  // Counts the accepted declarations. It goes to 1, 2 and 3 over the first three cases and stays
  // at 3 for the refused ones, which shows that a refusal adds no record.
  size_t records = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(plain_text(c.type));
    Value r = req({{"name", "collect"}, {"criteria", "failed"}});
    if (c.type != Value("absent")) r.as_map().set("type", c.type);
    clear_log();
    EXPECT_EQ(fault([&] { return server().add_testscript_orvhandler(r); }), c.fault);
    if (c.fault.empty()) {
      ASSERT_EQ(declared.size(), ++records);
      auto* record = declared.back().node_as<ScriptOrvHandler>();
      EXPECT_EQ(record->get(field::type), c.type == Value("absent") ? Value("testcase") : c.type);
      EXPECT_EQ(record->get(field::name), "collect");
      EXPECT_EQ(record->get(field::criteria), "failed");
    } else {
      EXPECT_EQ(declared.size(), records);
      EXPECT_EQ(messages(LogLevel::Error), Lines{"type of orvhandler in a testscript should be testcase or section. " +
                                                 plain_text(c.type) + " is not a valid value"});
    }
    // Unlike a started handler, a declaration opens no context, so the script stays current
    // whether it was accepted or refused.
    EXPECT_EQ(current(), script_);
  }
  EXPECT_EQ(fault([&] { return server().add_testscript_orvhandler(req({{"name", "n"}})); }), missing("criteria"));

  // Elsewhere an invalid operation that closes nothing.
  start(&S::start_testcase, {{"tcid", "tc1"}});
  // Kept to show that the strict fault leaves the testcase open, where a strict refusal of a start
  // or stop terminates the client.
  NodePtr testcase = current();
  EXPECT_EQ(fault([&] { return server().add_testscript_orvhandler(req({{"name", "n"}, {"criteria", "c"}})); }),
            strict_fault("INVALID_OPERATION. Cannot 'add testscript orvhandler' in Testcase(id=tc1)."));
  EXPECT_EQ(current(), testcase);
  EXPECT_EQ(declared.size(), records);
}

class CleanRequestTest : public HarnessRequestTest {
 protected:
  // The base set-up leaves the script current, so it has to run first; the two pops then bring the
  // client down to suite_, where a clean section may start.
  void SetUp() override {
    HarnessRequestTest::SetUp();
    server().state().pop_context("h", "1");
    server().state().pop_context("h", "1");
  }
  // An empty value until a start has succeeded, which lets the tests tell a refused start from an
  // accepted one.
  Value clean() const { return suite_->get(field::clean); }
  // The server's own lines, debug ones included, in order.
  Lines server_lines() const {
    Lines out;
    for (const auto& r : capture_->records()) {
      if (r.name == "zolt.ostrel.reportserver") out.push_back(r.message);
    }
    return out;
  }
};

TEST_F(CleanRequestTest, OneCleanPerSuiteUntraced) {
  EXPECT_EQ(server().start_clean(req({{"logfilepath", logfile_}})), Value());
  auto opened = std::dynamic_pointer_cast<Clean>(current());
  ASSERT_TRUE(opened);
  // The suite holds the clean in its field, but the clean itself has no parent, unlike a handler,
  // which points back to the context it opened in.
  EXPECT_EQ(clean().as_node(), opened);
  EXPECT_TRUE(opened->isstarted());
  EXPECT_EQ(opened->get_parent(), nullptr);
  EXPECT_EQ(server().stop_clean(req({{"result", Mapping{{"value", "passed"}}}})), Value());
  EXPECT_TRUE(opened->isstopped());
  // The "passed" sent with the stop is not applied, so the result keeps its empty value.
  EXPECT_EQ(opened->result().value(), "");
  EXPECT_EQ(current(), suite_);
  EXPECT_TRUE(trace().empty());
  EXPECT_TRUE(server_lines().empty());

  // The second is refused, whatever the context, after the debug line.
  lenient();
  EXPECT_EQ(server().start_clean(req()), Value());
  // With another context on top, the debug line still comes first: the search for an existing
  // clean does not depend on what is current.
  push(jobrun_);
  EXPECT_EQ(server().start_clean(req()), Value());
  const std::string exists = "Clean already exists. Only 1 clean is permitted.";
  EXPECT_EQ(server_lines(), (Lines{exists, "INVALID_START_REQUEST. Cannot start Clean context inside TestSuite.",
                                   exists, "INVALID_START_REQUEST. Cannot start Clean context inside JobRun."}));
  EXPECT_EQ(clean().as_node(), opened);
  server().set_mode(Mapping{{"mode", "strict"}});
  EXPECT_EQ(fault([&] { return server().start_clean(req()); }),
            strict_fault("INVALID_START_REQUEST. Cannot start Clean context inside JobRun."));
  EXPECT_TRUE(clients().find_client("h", "1")->terminated);
}

TEST_F(CleanRequestTest, WrongContextsAndArguments) {
  lenient();
  push(jobrun_);
  // No clean exists yet, so the refusal is due to the context alone and no line about an existing
  // one precedes it.
  EXPECT_EQ(server().start_clean(req()), Value());
  EXPECT_EQ(clean(), Value());
  server().state().pop_context("h", "1");
  EXPECT_EQ(server().stop_clean(req()), Value());
  EXPECT_EQ(server_lines(), (Lines{"INVALID_START_REQUEST. Cannot start Clean context inside JobRun.",
                               "INVALID_STOP_REQUEST. Received stop request for Clean in a TestSuite context.",
                               "Could not determine the relationship between Clean and TestSuite"}));
  // The suite is current again and would accept a clean, so the fault comes from the argument. The
  // last check shows that the failed start left nothing in the suite's field.
  EXPECT_EQ(fault([&] { return server().start_clean(req({{"logfilepath", 5}})); }).rfind("1:TypeMismatchError:", 0),
            0u);
  EXPECT_EQ(fault([&] { return server().stop_clean(Mapping{{"clienthost", "h"}}); }), missing("pid"));
  EXPECT_EQ(clean(), Value());
}

}  // namespace
}  // namespace ostrel
