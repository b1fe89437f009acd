/*
 * Checks how open contexts rank against one another, which stop request closes each kind, and how
 * the server's policy answers a request that does not fit what is open. The tests stack contexts
 * for a registered client, call the policy directly or through a stop request, and read the
 * outcome from the recorded stop calls, the current context and the warnings. Strict mode is in
 * force until lenient() is called: known request types fault, and a wrong start or stop also
 * closes the client's tree. Lenient mode warns, and after a wrong stop closes contexts as far as
 * the ranks allow.
 */
#include <gtest/gtest.h>

#include "ostrel/exceptions/ostrel_faults.hpp"
#include "server/server_fixture.hpp"

namespace ostrel {
namespace {

using namespace ostrel::testing;

// A script by inheritance but not by exact type. The rank comparison gives it no place, while
// stop_ctx still closes it as a script.
struct DerivedScript : TestScript {
  DerivedScript() : TestScript("/dev/null", LoggingMode::SingleFile) {}
};

Value request(const Value& host, const Value& pid) { return Mapping{{"clienthost", host}, {"pid", pid}}; }

class InvalidRequestTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    server().register_client("h", "1", "", "");
  }
  // Pushes in the order given, so list the outermost first; the last one becomes current.
  void fill(const Value& host, const Value& pid, std::initializer_list<NodePtr> ctxs) {
    for (const NodePtr& c : ctxs) push(c, host, pid);
  }
};

// The order runs from no context through suite, script, testcase, subtest and section to
// subsection. No context counts as an ancestor even of itself. Equal ranks give false both ways,
// as do kinds without a rank: a step and the suite are unrelated, though against no context a step
// is a descendant.
TEST_F(InvalidRequestTest, AncestorAndDescendantByRank) {
  NodePtr tc = make_testcase(), common = make_section("commonSetup"), derived = std::make_shared<DerivedScript>();
  const CtxKind &suite = CtxKind::of<TestSuite>(), &script = CtxKind::of<TestScript>(),
                &testcase = CtxKind::of<CaseResult>(), &subtest = CtxKind::of<SubCaseResult>(),
                &section = CtxKind::of<ScriptSection>(), &sub = CtxKind::of<SharedSubSection>(),
                &step = CtxKind::of<ScriptStep>(), &orv = CtxKind::of<OrvHandler>();
  struct Case {
    CtxRef a, b;
    bool ancestor, descendant;
  } cases[] = {
      {nullptr, nullptr, true, false}, {nullptr, suite, true, false},      {suite, nullptr, false, true},
      {step, nullptr, false, true},    {testcase, tc, false, false},       {subtest, testcase, false, true},
      {common, script, false, true},   {section, subtest, false, true},    {sub, section, false, true},
      {suite, sub, true, false},       {script, tc, true, false},          {step, suite, false, false},
      {suite, step, false, false},     {orv, CtxKind::of<JobRun>(), false, false},
      {derived, suite, false, false},  {suite, derived, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.a.text() + " vs " + c.b.text());
    EXPECT_EQ(is_ancestor(c.a, c.b), c.ancestor);
    EXPECT_EQ(is_descendant(c.a, c.b), c.descendant);
  }
}

// A leaf is a harness handler, a handler section or Clean, given as a node or as a kind. Having no
// rank doesn't make a leaf: a step isn't one.
TEST_F(InvalidRequestTest, LeafContexts) {
  EXPECT_FALSE(is_leaf_ctx(nullptr));
  EXPECT_FALSE(is_leaf_ctx(make_step()));
  EXPECT_FALSE(is_leaf_ctx(make_suite()));
  EXPECT_TRUE(is_leaf_ctx(std::make_shared<OrvHandler>()));
  EXPECT_TRUE(is_leaf_ctx(make_handler("setupHandler")));
  EXPECT_TRUE(is_leaf_ctx(std::make_shared<Clean>()));
  EXPECT_TRUE(is_leaf_ctx(CtxKind::of<Clean>()));
}

// A call is recorded as method, host and pid. A handler section goes to an internal stop that gets
// the tag as well, since one kind covers several handlers.
TEST_F(InvalidRequestTest, StopCtxDispatchesByKind) {
  struct Case {
    NodePtr ctx;
    std::string call;
  } cases[] = {
      {make_suite(), "stop_testsuite h 1"},
      {make_jobrun(), "stop_jobrun h 1"},
      {std::make_shared<DerivedScript>(), "stop_testscript h 1"},
      {make_testcase(), "stop_testcase h 1"},
      {make_subtest(), "stop_subtest h 1"},
      {make_section("commonSetup"), "stop_scriptsection h 1"},
      {make_subsection(), "stop_sharedsubsection h 1"},
      {make_step(), "stop_scriptstep h 1"},
      {std::make_shared<OrvHandler>(), "stop_orvhandler h 1"},
      {make_handler("pretestHandler"), "_stop_infrahandlersection h 1 pretestHandler"},
      {std::make_shared<Clean>(), "stop_clean h 1"},
  };
  for (const auto& c : cases) {
    server().calls.clear();
    push(c.ctx, "h", "1");
    stop_ctx(server(), c.ctx, "h", "1");
    EXPECT_EQ(server().calls, std::vector<std::string>{c.call});
    EXPECT_EQ(current(), nullptr) << c.call;
  }
  server().calls.clear();
  stop_ctx(server(), nullptr, "h", "1");
  // An open job run gives stop_ctx something it could close. The bare root passed below still
  // causes no call, so the argument decides and not the current context.
  push(std::make_shared<JobRun>(), "h", "1");
  stop_ctx(server(), std::make_shared<Ostrel>(), "h", "1");
  EXPECT_TRUE(server().calls.empty());
}

TEST_F(InvalidRequestTest, RecoveryClosesDownToTheRequestedKind) {
  NodePtr run = make_jobrun(), script = make_script();
  fill("h", "1", {make_suite(), run, script, make_testcase(), make_section()});
  server().policy().handle_unexpected_stop("h", "1", CtxKind::of<TestScript>());
  EXPECT_EQ(server().calls, (std::vector<std::string>{"stop_scriptsection h 1", "stop_testcase h 1",
                                                      "stop_testscript h 1"}));
  EXPECT_EQ(current(), run);

  // No subtest open: the nearest enclosing context, the testcase, is the last one closed.
  server().calls.clear();
  fill("h", "1", {script, make_testcase(), make_section()});
  // The section ranks below a subtest and is closed. The testcase is the first that ranks above
  // it, so it is closed too and the walk stops before the script.
  server().policy().handle_unexpected_stop("h", "1", CtxKind::of<SubCaseResult>());
  EXPECT_EQ(server().calls, (std::vector<std::string>{"stop_scriptsection h 1", "stop_testcase h 1"}));
  EXPECT_EQ(current(), script);

  // A leaf met on the way down is closed too.
  server().calls.clear();
  // The script is still open from the part before, so these three go on top of it. The handler has
  // no rank against the testcase, yet as a leaf it is closed and the walk goes on.
  fill("h", "1", {make_testcase(), std::make_shared<OrvHandler>(), make_section()});
  server().policy().handle_unexpected_stop("h", "1", CtxKind::of<CaseResult>());
  EXPECT_EQ(server().calls, (std::vector<std::string>{"stop_scriptsection h 1", "stop_orvhandler h 1",
                                                      "stop_testcase h 1"}));
  EXPECT_EQ(current(), script);
  EXPECT_TRUE(warnings().empty());
}

// Two reasons keep the stack as it is. A job run with nothing open, or a testcase with a script
// current, ranks below the current context and repeats the stop message. A step or a harness
// handler that is current has no rank against a section, which gives the other message.
TEST_F(InvalidRequestTest, RecoveryOnlyLogsWhenNothingEnclosesTheCurrentContext) {
  server().policy().handle_unexpected_stop("h", "1", CtxKind::of<JobRun>());
  fill("h", "1", {make_script()});
  server().policy().handle_unexpected_stop("h", "1", CtxKind::of<CaseResult>());
  push(make_step(), "h", "1");
  server().policy().handle_unexpected_stop("h", "1", CtxKind::of<ScriptSection>());
  push(std::make_shared<OrvHandler>(), "h", "1");
  server().policy().handle_unexpected_stop("h", "1", CtxKind::of<ScriptSection>());
  EXPECT_TRUE(server().calls.empty());
  EXPECT_EQ(warnings(), (std::vector<std::string>{
                            stop_msg("JobRun", "None"),
                            stop_msg("CaseResult", "TestScript"),
                            "Could not determine the relationship between ScriptSection and ScriptStep",
                            "Could not determine the relationship between ScriptSection and OrvHandler",
                        }));
}

TEST_F(InvalidRequestTest, RecoveryEndsAtInheritedContextsAndAtStopsThatCloseNothing) {
  NodePtr script = make_script(), tc = make_testcase();
  fill("h", "1", {make_suite(), make_jobrun(), script, tc});
  server().register_client("h", "2", "h", "1");

  // The child holds nothing of its own: nothing to close, and the walk ends.
  server().policy().handle_unexpected_stop("h", "2", CtxKind::of<TestScript>());
  EXPECT_TRUE(server().calls.empty());

  // Its own subtest is closed; the inherited testcase and script stay.
  push(make_subtest(), "h", "2");
  // Once the subtest is closed, the child's current context is the testcase it inherits. That
  // ranks below the requested script, but it belongs to the parent client, so the walk ends there.
  server().policy().handle_unexpected_stop("h", "2", CtxKind::of<TestScript>());
  EXPECT_EQ(server().calls, std::vector<std::string>{"stop_subtest h 2"});
  EXPECT_EQ(current("h", "2"), tc);
  EXPECT_EQ(current(), tc);

  EXPECT_THROW(server().policy().handle_unexpected_stop("h", "9", CtxKind::of<TestScript>(), tc), UnknownClientError);

  // A stop that leaves the current context in place ends the walk.
  server().calls.clear();
  // Makes that stop record its call but leave the testcase open. Without a check for progress the
  // walk would ask for the same stop again and again; the single call shows that it gives up.
  server().stuck = "stop_testcase";
  server().policy().handle_unexpected_stop("h", "1", CtxKind::of<TestScript>());
  EXPECT_EQ(server().calls, std::vector<std::string>{"stop_testcase h 1"});
  EXPECT_EQ(current(), tc);
}

TEST_F(InvalidRequestTest, StrictWrongStartClosesTheClientTreeThenFaults) {
  NodePtr run = make_jobrun();
  fill("h", "1", {make_suite(), run});
  server().register_client("h", "2", "h", "1");
  // A child with an open context shows the order of closing: the child's testcase goes first, then
  // the parent's job run and suite. Both clients are unknown to the server afterwards.
  push(make_testcase(), "h", "2");
  const std::string msg = "INVALID_START_REQUEST. Cannot start CaseResult context inside JobRun.";
  try {
    server().policy().handle_invalid_request("invalid_start_request", {.cur_ctx = run,
                                                               .received_ctx = CtxKind::of<CaseResult>(),
                                                               .clienthost = "h",
                                                               .pid = "1"});
    FAIL() << "no fault";
  } catch (const InvalidOperationError& e) {
    EXPECT_EQ(e.faultCode(), 111);
    EXPECT_EQ(e.faultString().as_text(), "In process 1 on h: " + msg);
  }
  EXPECT_EQ(log_lines(), (std::vector<std::string>{msg, "stop_testcase h 2", "stop_jobrun h 1",
                                                   "stop_testsuite h 1"}));
  EXPECT_THROW(current("h", "1"), UnknownClientError);
  EXPECT_THROW(current("h", "2"), UnknownClientError);
}

TEST_F(InvalidRequestTest, StrictWrongStopThroughARefusingStopRequest) {
  fill("h", "1", {make_suite(), make_jobrun(), make_script(), make_testcase()});
  EXPECT_THROW(server().stop_testscript(request("h", "1")), InvalidOperationError);
  // stop_testscript appears twice: first the refused request, then the close that follows once the
  // testcase is gone. The message between them names the requested kind and the current context.
  EXPECT_EQ(log_lines(), (std::vector<std::string>{
                             "stop_testscript h 1", stop_msg("TestScript", "Testcase(id=tc1)"), "stop_testcase h 1",
                             "stop_testscript h 1", "stop_jobrun h 1", "stop_testsuite h 1"}));
  EXPECT_THROW(server().stop_testcase(request("h", "1")), UnknownClientError);
}

TEST_F(InvalidRequestTest, StrictOtherTypesFaultAndCloseNothing) {
  NodePtr run = make_jobrun();
  fill("h", "1", {make_suite(), run});
  struct Case {
    const char* type;
    MsgValues values;
  } cases[] = {
      {"no_initinfo", {.clienthost = "h", .pid = "1"}},
      {"no_runinfo", {.clienthost = "h", .client_pid = "1"}},
      {"duplicate_infrahandler", {.clienthost = "h", .pid = "1", .tag = "setupHandler", .name = "n"}},
      {"invalid_operation",
       {.cur_ctx = nullptr, .clienthost = "h", .pid = "1", .operation = " start testsuite already exists"}},
      {"duplicate_id",
       {.cur_ctx = run, .received_ctx = CtxKind::of<ScriptStep>(), .clienthost = "h", .pid = "1", .id = "s"}},
  };
  for (const auto& c : cases) {
    capture_->clear();
    EXPECT_THROW(server().policy().handle_invalid_request(c.type, c.values), InvalidOperationError) << c.type;
    EXPECT_EQ(warnings().size(), 1u);
  }
  EXPECT_TRUE(server().calls.empty());
  EXPECT_EQ(current(), run);
  EXPECT_EQ(server().get_stack_size(nullptr), Value(2));
  EXPECT_EQ(warnings().back(), "DUPLICATE_ID. A ScriptStep with ID s already exists in JobRun. Attributes of the "
                               "existing one will be updated.");
}

TEST_F(InvalidRequestTest, PidWinsOverClientPidAndMissingValuesAreNamed) {
  try {
    // Both ids are given, and the fault names process 1, so client_pid is a fallback. With no
    // context set, the text says None.
    server().policy().handle_invalid_request("no_initinfo", {.clienthost = "h", .pid = "1", .client_pid = "9"});
    FAIL() << "no fault";
  } catch (const InvalidOperationError& e) {
    EXPECT_EQ(e.faultString().as_text(),
              "In process 1 on h: NO_INITINFO. The current context None does not have initinfo section.");
  }
  capture_->clear();
  EXPECT_THROW(
      server().policy().handle_invalid_request("invalid_operation", {.cur_ctx = nullptr, .operation = " pause "}),
      KeyError);
  // The warning is out before the absent clienthost throws, so a request that ends in KeyError has
  // already been logged.
  EXPECT_EQ(warnings(), std::vector<std::string>{"INVALID_OPERATION. Cannot ' pause ' in None."});
  EXPECT_THROW(server().policy().handle_invalid_request("no_runinfo", {.pid = "1"}), KeyError);
}

TEST_F(InvalidRequestTest, LenientToleratesEveryTypeAndRecoversFromWrongStops) {
  lenient();
  NodePtr run = make_jobrun(), script = make_script();
  fill("h", "1", {make_suite(), run, script});
  const char* types[] = {"invalid_start_request", "no_initinfo", "no_runinfo", "duplicate_infrahandler",
                         "invalid_operation", "duplicate_id"};
  for (const char* type : types) {
    capture_->clear();
    server().policy().handle_invalid_request(type, {.cur_ctx = script, .received_ctx = CtxKind::of<JobRun>(),
                                            .clienthost = "h", .pid = "1", .id = "x", .tag = "t", .name = "n",
                                            .operation = " abort "});
    EXPECT_EQ(warnings().size(), 1u) << type;
  }
  EXPECT_TRUE(server().calls.empty());

  // stop_testscript with a testcase open: the testcase and the script are closed.
  push(make_testcase(), "h", "1");
  capture_->clear();
  // The refused stop still has its effect: recovery closes the testcase, then the script, and the
  // answer is an ordinary nil. The one warning is the refusal; recovery adds none.
  EXPECT_EQ(server().stop_testscript(request("h", "1")), Value());
  EXPECT_EQ(warnings().size(), 1u);
  EXPECT_EQ(current(), run);
  EXPECT_EQ(server().calls,
            (std::vector<std::string>{"stop_testscript h 1", "stop_testcase h 1", "stop_testscript h 1"}));

  // stop_testcase in the job run: the same warning twice, nothing closed.
  server().calls.clear();
  capture_->clear();
  EXPECT_EQ(server().stop_testcase(request("h", "1")), Value());
  // The first warning is the refusal, the second comes from recovery, because a testcase ranks
  // below the job run and so can't enclose it.
  EXPECT_EQ(warnings(), std::vector<std::string>(2, stop_msg("CaseResult", "JobRun")));
  EXPECT_EQ(server().calls, std::vector<std::string>{"stop_testcase h 1"});
  EXPECT_EQ(current(), run);
}

TEST_F(InvalidRequestTest, LenientHandlerStopOfAnotherTagOnlyLogs) {
  lenient();
  NodePtr handler = make_handler("pretestHandler");
  fill("h", "1", {make_suite(), handler});
  EXPECT_EQ(server().stop_prerunhandler(request("h", "1")), Value());
  const std::string wanted = "InfraHandlerSection(tag='prerunHandler', name='noname')";
  const std::string have = "InfraHandlerSection(tag='pretestHandler', name='noname')";
  // Both are handler sections, so the kind alone would read the same; the texts carry the tags.
  // Two handlers have no rank between them, and recovery closes nothing.
  EXPECT_EQ(warnings(), (std::vector<std::string>{stop_msg(wanted, have), "Could not determine the relationship "
                                                                          "between " + wanted + " and " + have}));
  EXPECT_EQ(current(), handler);
}

TEST_F(InvalidRequestTest, UnknownTypesAndModeSwitches) {
  // The first pass runs in strict mode, the second in lenient; an unknown type gives neither a
  // fault nor a warning in either.
  for (int i = 0; i < 2; ++i) {
    server().policy().handle_invalid_request("invalid_something", {.clienthost = "h", .pid = "1"});
    lenient();
  }
  EXPECT_TRUE(warnings().empty());
  MsgValues op{.cur_ctx = nullptr, .clienthost = "h", .pid = "1", .operation = " set summary "};
  server().policy().handle_invalid_request("invalid_operation", op);
  // The switch acts on the next request: the same values that just warned before now fault as
  // well, which makes two warnings in total.
  server().set_mode(Mapping{{"mode", "strict"}});
  EXPECT_THROW(server().policy().handle_invalid_request("invalid_operation", op), InvalidOperationError);
  EXPECT_EQ(warnings().size(), 2u);
}

}  // namespace
}  // namespace ostrel
