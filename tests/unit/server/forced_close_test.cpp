/*
 * Checks the forced closing of contexts that clients have left open. There are two routes:
 * stop_client closes a client and its descendants and terminates them, while stop_open_contexts
 * walks the clients below the root and closes what they hold without ending them. The tests push
 * contexts straight onto the clients' stacks, and the test server records the stop requests as
 * text in calls, so the order of that record is the main thing compared. The last test also enters
 * through the policy, on a very deep chain of clients.
 */
#include <gtest/gtest.h>

#include "ostrel/exceptions/ostrel_faults.hpp"
#include "server/server_fixture.hpp"

namespace ostrel {
namespace {

using namespace ostrel::testing;
using Calls = std::vector<std::string>;

class ForcedCloseTest : public ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    // Client 1 is the root of each test's tree: its parent host and pid are empty.
    server().register_client("h", "1", "", "");
  }
  // The contexts are pushed in the order given, so the last one is the innermost and must be
  // closed first.
  void client(const Value& pid, const Value& parent, std::initializer_list<NodePtr> ctxs) {
    server().register_client("h", pid, "h", parent);
    for (const NodePtr& c : ctxs) push(c, "h", pid);
  }
  void fill(const Value& pid, std::initializer_list<NodePtr> ctxs) {
    for (const NodePtr& c : ctxs) push(c, "h", pid);
  }
  // A client with nothing on its own stack sees the context of its nearest ancestor that has one.
  // The tests use this: getting the root's context for a child shows that the child's stack is
  // empty.
  NodePtr current(const Value& pid) { return server().state().current_context("h", pid); }
  Calls& calls() { return server().calls; }
};

TEST_F(ForcedCloseTest, StopClientClosesDescendantsFirstAndTerminates) {
  fill("1", {make_script(), make_testcase()});
  client("2", "1", {make_subtest()});
  bool child_done_before_testcase = false;
  // The hook looks at the child in the middle of the close. Afterwards both clients are terminated
  // and the order could no longer be seen.
  server().on_call = [&](const std::string& call) {
    if (call == "stop_testcase h 1") child_done_before_testcase = clients().find_client("h", "2")->terminated;
  };
  EXPECT_EQ(server().stop_client("h", "1"), Value());
  EXPECT_EQ(calls(), (Calls{"stop_subtest h 2", "stop_testcase h 1", "stop_testscript h 1"}));
  EXPECT_TRUE(child_done_before_testcase);
  EXPECT_THROW(current("1"), UnknownClientError);
  EXPECT_THROW(current("2"), UnknownClientError);
  EXPECT_THROW(server().stop_client("h", "1"), UnknownClientError);
  // With a null argument the size is summed over the clients, so 0 means that nothing is left open
  // anywhere.
  EXPECT_EQ(server().get_stack_size(nullptr), Value(0));
}

TEST_F(ForcedCloseTest, StopClientOfTheRootClosesTheWholeTree) {
  // The tree of the registry's example: R [suite, run], C1 [script] with G [testcase],
  // C2 [script, section].
  fill("1", {make_suite(), make_jobrun()});
  client("C1", "1", {make_script()});
  client("G", "C1", {make_testcase()});
  client("C2", "1", {make_script(), make_section()});
  server().stop_client("h", "1");
  // Children come before their parent and siblings in order of registration: G, then C1, then C2,
  // then the root. Within one client the innermost context goes first, so C2 closes its section
  // before its script.
  EXPECT_EQ(calls(), (Calls{"stop_testcase h G", "stop_testscript h C1", "stop_scriptsection h C2",
                            "stop_testscript h C2", "stop_jobrun h 1", "stop_testsuite h 1"}));
  for (const char* pid : {"1", "C1", "G", "C2"}) EXPECT_TRUE(clients().find_client("h", pid)->terminated) << pid;
}

TEST_F(ForcedCloseTest, StopClientHandlerSectionsEmptyClientsAndFailures) {
  fill("1", {make_suite(), make_handler("prerunHandler")});
  client("2", "1", {});
  server().stop_client("h", "2");
  // A client without contexts needs no stop request, yet it is still terminated.
  EXPECT_TRUE(calls().empty());
  EXPECT_TRUE(clients().find_client("h", "2")->terminated);

  server().stop_client("h", "1");
  // The handler section is closed through the shared stop with its tag as an argument, not through
  // a request of its own.
  EXPECT_EQ(calls(), (Calls{"_stop_infrahandlersection h 1 prerunHandler", "stop_testsuite h 1"}));

  // A failing stop ends the close: finished clients stay terminated, the rest stay open.
  calls().clear();
  server().register_client("h", "3", "h", "1");  // a new child of the terminated root
  client("4", "3", {make_testcase()});
  fill("3", {make_script(), make_testcase()});
  server().failing = "stop_testcase";
  EXPECT_THROW(server().stop_client("h", "3"), ValueError);
  // The call is recorded before it fails, so one entry shows that nothing was tried after it.
  // Client 4 was the first to be closed, so neither it nor client 3 was finished.
  EXPECT_EQ(calls(), Calls{"stop_testcase h 4"});
  EXPECT_FALSE(clients().find_client("h", "4")->terminated);
  EXPECT_EQ(clients().find_client("h", "3")->ctx_stack.size(), 2u);
}

TEST_F(ForcedCloseTest, StopOpenContextsWithNothingToClose) {
  EXPECT_EQ(server().stop_open_contexts(Mapping{}), Value());
  NodePtr run = make_jobrun();
  fill("1", {make_suite(), run});
  client("2", "1", {});
  client("3", "2", {make_testcase()});
  EXPECT_EQ(server().stop_open_contexts(Mapping{}), Value());
  EXPECT_EQ(calls(), Calls{"stop_testcase h 3 +result"});  // grandchildren are still visited
  EXPECT_EQ(current("3"), run);
  // The two left are the root's suite and job run, which this walk does not close.
  EXPECT_EQ(server().get_stack_size(nullptr), Value(2));
}

TEST_F(ForcedCloseTest, CommonSectionsGetTheirResultOnceAndCloseThroughTheirOwnStop) {
  NodePtr run = make_jobrun();
  fill("1", {make_suite(), run});
  const std::pair<const char*, const char*> sections[] = {{"commonSetup", "stop_commonsetup"},
                                                          {"commonVerify", "stop_commonverify"},
                                                          {"commonModify", "stop_commonmodify"},
                                                          {"commonCleanup", "stop_commoncleanup"}};
  // The tag also serves as the client's pid, so the recorded calls show which section they belong
  // to.
  for (const auto& [tag, stop] : sections) client(tag, "1", {make_script(), make_section(tag)});
  server().stop_open_contexts(Mapping{});
  Calls expected;
  for (const auto& [tag, stop] : sections) {
    const std::string who = std::string(" h ") + tag;
    // The stop of a common section carries no result, so a separate set_result must come before
    // it. For commonSetup the three calls are "set_result h commonSetup +result",
    // "stop_commonsetup h commonSetup" and "stop_testscript h commonSetup +result".
    expected.insert(expected.end(),
                    {"set_result" + who + " +result", stop + who, "stop_testscript" + who + " +result"});
    EXPECT_EQ(current(tag), run) << tag;
  }
  EXPECT_EQ(calls(), expected);
  EXPECT_EQ(current("1"), run);
}

TEST_F(ForcedCloseTest, SetupAndCleanupSectionsCloseAsScriptSections) {
  for (const char* tag : {"setup", "cleanup"}) {
    // The clients of the first pass stay registered, but with empty stacks, so they add no calls
    // to the second.
    calls().clear();
    NodePtr script = make_script();
    client(tag, "1", {script, make_testcase(), make_section(tag)});
    // A sibling after the section's client shows that the walk goes on past it.
    client(std::string(tag) + "-next", "1", {make_script()});
    server().stop_open_contexts(Mapping{});
    EXPECT_EQ(calls(), (Calls{"stop_scriptsection h " + std::string(tag) + " +result",
                              "stop_testcase h " + std::string(tag) + " +result",
                              "stop_testscript h " + std::string(tag) + " +result",
                              "stop_testscript h " + std::string(tag) + "-next +result"}));
    // The root holds nothing in this test, so there is no context left to inherit.
    EXPECT_EQ(current(tag), nullptr);
  }
  EXPECT_TRUE(warnings().empty());
}

TEST_F(ForcedCloseTest, ChildrenThenGrandchildrenInPreOrder) {
  fill("1", {make_suite(), make_jobrun(), make_script()});
  client("2", "1", {make_testcase()});
  client("3", "2", {make_subtest()});
  client("4", "1", {make_testcase()});
  server().stop_open_contexts(Mapping{});
  // A parent's contexts close before those of its children, the reverse of stop_client: client 2
  // comes before its child 3, and only then the sibling 4.
  EXPECT_EQ(calls(), (Calls{"stop_testcase h 2 +result", "stop_subtest h 3 +result", "stop_testcase h 4 +result"}));
  EXPECT_FALSE(clients().find_client("h", "2")->terminated);
}

TEST_F(ForcedCloseTest, AFailedCloseIsLoggedAndTheWalkGoesOn) {
  NodePtr odd = std::make_shared<Ostrel>();  // a context whose tag has no stop request
  fill("1", {make_suite()});
  client("2", "1", {make_script(), odd});
  client("3", "2", {make_testcase()});
  client("5", "1", {make_script(), make_testcase()});
  client("6", "1", {make_script()});
  client("7", "1", {make_testcase()});
  // A failing stop throws, while a stuck one returns normally and leaves its context open. The
  // walk must notice the second case itself, or it would ask for the same stop again.
  server().failing = "stop_testcase";
  server().stuck = "stop_testscript";
  EXPECT_EQ(server().stop_open_contexts(Mapping{}), Value());
  // Client 2 has no entry because the lookup by tag fails before a request is made. Client 5 has
  // only one, since its script is not tried after the testcase inside it failed.
  EXPECT_EQ(calls(), (Calls{"stop_testcase h 5 +result", "stop_testscript h 6 +result", "stop_testcase h 7 +result"}));
  EXPECT_EQ(warnings(), (std::vector<std::string>{
                            "Could not close the open contexts of client (host: h, pid: 2): KeyError:'ostrel'",
                            "Could not close the open contexts of client (host: h, pid: 5): ValueError:stop failed",
                            "Could not close the open contexts of client (host: h, pid: 6): ValueError:the stop "
                            "request left TestScript open",
                            "Could not close the open contexts of client (host: h, pid: 7): ValueError:stop failed",
                        }));
  EXPECT_EQ(current("2"), odd);
  EXPECT_EQ(clients().find_client("h", "3")->ctx_stack.size(), 1u);  // not visited
}

TEST_F(ForcedCloseTest, ChainOfAHundredThousandClients) {
  // Code that recursed once for each client could exhaust the call stack at this depth.
  constexpr int kDepth = 100000;
  NodePtr suite = make_suite();
  fill("1", {suite});
  clients().add_client("h", 2, "h", "1");  // untraced, to keep the test quick
  for (int pid = 3; pid <= kDepth; ++pid) {
    clients().add_client("h", pid, "h", pid - 1);
    // Pids 1000, 2000 and so on up to 100000 get a testcase, which makes 100. With the root's
    // suite the total is 101.
    if (pid % 1000 == 0) push(make_testcase(), "h", pid);
  }
  EXPECT_EQ(server().get_stack_size(nullptr), Value(101));

  // The deepest client inherits a testcase that it cannot close itself.
  server().set_mode(Mapping{{"mode", "lenient"}});
  // Client 99999 holds nothing itself; the nearest testcase is 999 steps up, on client 99000. In
  // lenient mode the handling must not close it from here.
  server().policy().handle_unexpected_stop("h", kDepth - 1, CtxKind::of<TestScript>());
  EXPECT_TRUE(calls().empty());

  server().stop_open_contexts(Mapping{});
  EXPECT_EQ(calls().size(), 100u);
  EXPECT_EQ(calls().back(), "stop_testcase h 100000 +result");
  // The lookup now climbs the whole chain, since the root's suite is the only context left.
  EXPECT_EQ(server().state().current_context("h", kDepth), suite);

  calls().clear();
  push(make_testcase(), "h", kDepth);
  server().set_mode(Mapping{{"mode", "strict"}});
  // In strict mode an invalid request closes the client that sent it. That client is the root, so
  // the close goes down to the deepest client and back before the suite is stopped.
  EXPECT_THROW(server().policy().handle_invalid_request("invalid_start_request", {.cur_ctx = suite,
                                                                          .received_ctx = CtxKind::of<JobRun>(),
                                                                          .clienthost = "h",
                                                                          .pid = "1"}),
               InvalidOperationError);
  EXPECT_EQ(calls(), (Calls{"stop_testcase h 100000", "stop_testsuite h 1"}));
  EXPECT_TRUE(clients().find_client("h", kDepth)->terminated);
}

}  // namespace
}  // namespace ostrel
