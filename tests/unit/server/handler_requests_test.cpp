// The handler-section requests on a real server, called in process: the nine kinds in
// their parents, refusals, duplicates, the stops' tag test and rule orders.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "server/server_fixture.hpp"

namespace ostrel {
namespace {

using namespace ostrel::testing;
using Request = Value (ReportServer::*)(const Value&);
using Lines = std::vector<std::string>;

// The refused start of a handler section inside the context inside.
std::string start_msg(const std::string& inside) { return testing::start_msg("InfraHandlerSection", inside); }
// In lenient mode a refused stop logs this as a second warning, after the one from stop_msg.
std::string no_relation(const std::string& received, const std::string& current) {
  return "Could not determine the relationship between " + received + " and " + current;
}

// Sends handler requests for client 1 on host h. A test starts with the script as the current
// context, above the job run and the suite.
class HandlerRequestTest : public ContextRequestTest {
 protected:
  // req() supplies the members that identify the client, so a test names only what it adds or
  // overrides.
  Value call(Request request, std::initializer_list<Mapping::Entry> members = {}) {
    return (server().*request)(req(members));
  }
  std::string fault_of(Request request, std::initializer_list<Mapping::Entry> members = {}) {
    return fault([&] { return call(request, members); });
  }
  // Pops the script and the job run: the suite is current again.
  void to_suite() {
    // This goes straight to the state, so no stop request is traced. It pops twice without
    // looking, so the script must be on top when it is called.
    server().state().pop_context("h", "1");
    server().state().pop_context("h", "1");
  }
  NodePtr open_testcase(const char* tcid = "tc1") {
    // The testcase is opened by a real request, so it gets a log file path that handler sections
    // inside it can take over.
    server().start_testcase(req({{"tcid", tcid}, {"logfilepath", logfile_}}));
    return current();
  }
  NodePtr open_subtest() {
    // Leaves two contexts on the stack, the subtest above its testcase, so going back to the
    // script takes two pops.
    open_testcase();
    server().start_subtest(req({{"subtcid", "st1"}, {"logfilepath", logfile_}}));
    return current();
  }
  // The parent that a case names, opened and current.
  NodePtr open_parent(const std::string& parent) {
    // The name "script" matches none of these lines, because the script is already current.
    if (parent == "suite") to_suite();
    if (parent == "testcase") return open_testcase();
    if (parent == "subtest") return open_subtest();
    return current();
  }
  // Gives null when the current context is of another type or when there is none.
  std::shared_ptr<InfraHandlerSection> current_section() {
    return std::dynamic_pointer_cast<InfraHandlerSection>(current());
  }
  // The attribute must exist, because the result of find is dereferenced unchecked. The reference
  // points into the section, so the section must outlive it.
  const Value& slice(const InfraHandlerSection& s, const char* attr) {
    return *s.initinfo().logfile().attrs().find(attr);
  }
};

// One row of the parameterized test: a pair of requests, the parent they are valid in, and where
// that parent keeps the section.
struct Kind {
  Request start, stop;
  const char* name;  // of the request pair, after start_ and stop_
  const char* tag;
  const char* parent;  // suite, script, testcase or subtest
  const char* holder;  // the parent's field
  // True when the field holds one node instead of a list, so that a later section replaces the
  // earlier one.
  bool single = false;
};

// GoogleTest finds this by its name and argument type, and prints it for a failing row in place of
// raw bytes.
void PrintTo(const Kind& k, std::ostream* os) { *os << k.tag << " in " << k.parent; }

class HandlerKindTest : public HandlerRequestTest, public ::testing::WithParamInterface<Kind> {};

TEST_P(HandlerKindTest, OpensInItsParentClosesAndRefusesItsName) {
  const Kind& k = GetParam();
  NodePtr parent = open_parent(k.parent);
  // Taken after the parent is opened, so the section must make it exactly one larger and its stop
  // must bring it back.
  size_t stack = own_stack_size();
  // What is in the log before the start gives the slice its begin, 7. Only what is written while
  // the section is open counts for its size, so that is 5 and not 12.
  write_log(7);
  EXPECT_EQ(call(k.start, {{"name", "n1"}}), Value());
  auto section = current_section();
  ASSERT_TRUE(section);
  EXPECT_EQ(section->get_tag().str(), k.tag);
  EXPECT_EQ(section->name(), "n1");
  EXPECT_EQ(section->get_parent(), parent.get());
  EXPECT_TRUE(section->isstarted());
  EXPECT_EQ(own_stack_size(), stack + 1);
  const Value& held = parent->get(k.holder);
  // A list grows at its end, so the newest section is the last element.
  EXPECT_EQ(k.single ? held.as_node() : held.as_list().back().as_node(), section);
  // The slice lies on the parent's log file; the suite has none, so there is no slice.
  const bool sliced = std::string(k.parent) != "suite";
  EXPECT_EQ(section->get_logfilepath(), sliced ? logfile_ : "");
  // Without a log file the slice keeps begin 0, and below size -1 after the stop.
  EXPECT_EQ(slice(*section, "begin"), Value(sliced ? 7 : 0));

  write_log(5);
  // Drops the lines of the start, so that the trace below holds the stop alone.
  clear_log();
  // A result is sent on purpose: the stop accepts it, but the section must not store it, as the
  // check for "result" below shows.
  EXPECT_EQ(call(k.stop, {{"result", Mapping{{"value", "passed"}}}}), Value());
  EXPECT_EQ(current(), parent);
  EXPECT_TRUE(section->isstopped());
  EXPECT_EQ(slice(*section, "size"), Value(sliced ? 5 : -1));
  const std::string stop = std::string("stop_") + k.name;
  // The nesting shows that the public stop does its work through the shared one.
  EXPECT_EQ(trace(), (Lines{"> " + stop, "> _stop_infrahandlersection", "< _stop_infrahandlersection", "< " + stop}));
  EXPECT_FALSE(section->has("result"));

  // The name stays taken under this parent, closed or not; the refusal closes nothing.
  std::string duplicate = "DUPLICATE_INFRAHANDLER. A(n) " + std::string(k.tag) +
                          " InfraHandlerSection named 'n1' already exists in " + parent->str() + ". ";
  // In strict mode a duplicate is a fault, but unlike a start in a wrong parent it leaves the
  // client and its contexts alone.
  EXPECT_EQ(fault_of(k.start, {{"name", "n1"}}), strict_fault(duplicate));
  EXPECT_EQ(current(), parent);
  EXPECT_EQ(own_stack_size(), stack);
  // Nameless sections are all named "noname", so the second is a duplicate too.
  EXPECT_EQ(call(k.start, {{"name", nullptr}}), Value());
  EXPECT_EQ(current_section()->name(), "noname");
  call(k.stop);
  std::string nameless = "DUPLICATE_INFRAHANDLER. A(n) " + std::string(k.tag) +
                         " InfraHandlerSection named 'noname' already exists in " + parent->str() + ". ";
  EXPECT_EQ(fault_of(k.start, {{"name", ""}}), strict_fault(nameless));
  const Value& now = parent->get(k.holder);
  if (k.single) {
    EXPECT_EQ(now.as_node()->get(field::name), "noname");  // the later section replaced the first
  } else {
    // The two are n1 and noname. The refused duplicates were never added to the parent.
    EXPECT_EQ(now.as_list().size(), 2u);
  }
  // A strict refusal is logged as a warning as well as raised as a fault.
  EXPECT_EQ(warnings(), (Lines{duplicate, nameless}));
  EXPECT_FALSE(clients().find_client("h", "1")->terminated);
}

using S = ReportServer;
// The case result handler has two rows because it may open in a testcase and in a subtest.
INSTANTIATE_TEST_SUITE_P(
    AllKinds, HandlerKindTest,
    ::testing::Values(
        Kind{&S::start_setuphandler, &S::stop_setuphandler, "setuphandler", "setupHandler", "suite", "setuphandlers"},
        Kind{&S::start_prerunhandler, &S::stop_prerunhandler, "prerunhandler", "prerunHandler", "suite",
             "prerunhandlers"},
        Kind{&S::start_postrunhandler, &S::stop_postrunhandler, "postrunhandler", "postrunHandler", "suite",
             "postrunhandlers"},
        Kind{&S::start_reporthandler, &S::stop_reporthandler, "reporthandler", "reportHandler", "suite",
             "reporthandler", true},
        Kind{&S::start_pretesthandler, &S::stop_pretesthandler, "pretesthandler", "pretestHandler", "script",
             "pretesthandlers"},
        Kind{&S::start_posttesthandler, &S::stop_posttesthandler, "posttesthandler", "posttestHandler", "script",
             "posttesthandlers"},
        Kind{&S::start_pretestcasehandler, &S::stop_pretestcasehandler, "pretestcasehandler", "pretestcaseHandler",
             "testcase", "pretestcasehandlers"},
        Kind{&S::start_posttestcasehandler, &S::stop_posttestcasehandler, "posttestcasehandler",
             "posttestcaseHandler", "testcase", "posttestcasehandlers"},
        Kind{&S::start_caseresulthandler, &S::stop_caseresulthandler, "caseresulthandler", "caseresultHandler",
             "testcase", "caseresulthandlers"},
        Kind{&S::start_caseresulthandler, &S::stop_caseresulthandler, "caseresulthandler", "caseresultHandler",
             "subtest", "caseresulthandlers"}));

TEST_F(HandlerRequestTest, WrongParentsAreInvalidStarts) {
  // Lenient mode turns a refusal into a warning and an empty answer, so one test can go through
  // many refusals on the same client.
  lenient();
  auto refused = [&](Request start, const std::string& shown) {
    SCOPED_TRACE(shown);
    NodePtr before = current();
    size_t stack = own_stack_size();
    // Each refusal is compared with the full list of warnings, so those of the one before must go
    // first.
    clear_log();
    EXPECT_EQ(call(start, {{"name", "n"}}), Value());
    EXPECT_EQ(current(), before);
    EXPECT_EQ(own_stack_size(), stack);
    EXPECT_EQ(warnings(), Lines{start_msg(shown)});
  };
  refused(&S::start_setuphandler, "TestScript");
  refused(&S::start_caseresulthandler, "TestScript");
  open_testcase();
  refused(&S::start_reporthandler, "Testcase(id=tc1)");
  refused(&S::start_posttesthandler, "Testcase(id=tc1)");
  server().start_subtest(req({{"subtcid", "st1"}, {"logfilepath", logfile_}}));
  refused(&S::start_pretestcasehandler, "SubTest(id=st1)");
  refused(&S::start_posttestcasehandler, "SubTest(id=st1)");
  // Removes the subtest and then the testcase, because to_suite() expects the script on top.
  server().state().pop_context("h", "1");
  server().state().pop_context("h", "1");
  to_suite();
  refused(&S::start_pretesthandler, "TestSuite");

  // While a handler section is open, it is the current context: a leaf.
  clear_log();
  call(&S::start_setuphandler, {{"name", "a"}});
  // A prerun handler would be valid in the suite; it is refused only because the setup handler
  // opened just before is now current.
  call(&S::start_prerunhandler, {{"name", "b"}});
  EXPECT_EQ(warnings(), Lines{start_msg("InfraHandlerSection(tag='setupHandler', name='a')")});
}

TEST_F(HandlerRequestTest, StrictWrongStartTerminatesAndNoContextIsRefused) {
  // A start in a wrong parent ends the client in strict mode, and its open script is stopped with
  // it.
  EXPECT_EQ(fault_of(&S::start_setuphandler, {{"name", "n"}}), strict_fault(start_msg("TestScript")));
  EXPECT_TRUE(clients().find_client("h", "1")->terminated);
  EXPECT_TRUE(script_->isstopped());

  server().register_client("h", "2", "h", "1");  // under the terminated root: no context at all
  lenient();
  EXPECT_EQ(server().start_setuphandler(Mapping{{"pid", "2"}, {"clienthost", "h"}, {"name", "n"}}), Value());
  EXPECT_EQ(warnings().back(), start_msg("None"));
}

// The rules run before the client is looked up, and each request has its own order. Given no
// members at all, stop_setuphandler reports pid while stop_prerunhandler reports clienthost. For
// the unknown client 9, a start without a name reports the name, and only a complete request gets
// as far as fault 108.
TEST_F(HandlerRequestTest, RuleListsAreCheckedInTheirOwnOrderBeforeTheClient) {
  struct Case {
    Request request;
    Mapping members;
    std::string fault;
  } cases[] = {
      {&S::stop_setuphandler, {}, missing("pid")},
      {&S::stop_prerunhandler, {}, missing("clienthost")},
      {&S::stop_postrunhandler, {}, missing("clienthost")},
      {&S::stop_reporthandler, {}, missing("clienthost")},
      {&S::stop_pretesthandler, {}, missing("clienthost")},
      {&S::stop_posttesthandler, {}, missing("pid")},
      {&S::stop_pretestcasehandler, {}, missing("pid")},
      {&S::stop_posttestcasehandler, {}, missing("pid")},
      {&S::stop_caseresulthandler, {}, missing("pid")},
      // Unknown clients: the check comes first.
      {&S::start_pretesthandler, {{"pid", "9"}, {"clienthost", "x"}}, missing("name")},
      {&S::start_caseresulthandler, {{"pid", "9"}, {"clienthost", "x"}, {"name", "n"}},
       "108:Client (host: x, pid: 9) not registered with the server (or has been terminated)."},
      {&S::stop_caseresulthandler, {{"pid", "9"}, {"clienthost", "x"}},
       "108:Client (host: x, pid: 9) not registered with the server (or has been terminated)."},
  };
  for (const Case& c : cases) {
    // The request is called directly, because req() would fill in the very members whose absence
    // is tested.
    EXPECT_EQ(fault([&] { return (server().*c.request)(c.members); }), c.fault);
  }
  // Searching backwards from position 0 can match only at the start, so this pins the fault code
  // and type but not the rest of the text.
  EXPECT_EQ(fault_of(&S::start_setuphandler, {{"pid", 1}, {"name", "n"}}).rfind("1:TypeMismatchError:", 0), 0u);
  EXPECT_EQ(fault_of(&S::start_pretesthandler, {{"name", "n"}, {"logfilepath", 3}}).rfind("1:TypeMismatchError:", 0),
            0u);
  // None of the rejected requests may have touched the stack.
  EXPECT_EQ(current(), script_);
}

TEST_F(HandlerRequestTest, TheSliceIsOnTheGivenPathElseOnTheParents) {
  open_testcase();
  const std::string other = (dir_ / "other.log").string();
  struct Case {
    const char* name;
    // Leaving the member out, sending null and sending an empty string are three different
    // requests, and all three must fall back to the parent's path.
    Value path;  // "absent" leaves the member out
    std::string expected;
  } cases[] = {{"given", other, other}, {"nil", nullptr, logfile_}, {"empty", "", logfile_},
               {"absent", "absent", logfile_}};
  for (const Case& c : cases) {
    Value r = req({{"name", c.name}});
    if (c.path != Value("absent")) r.as_map().set("logfilepath", c.path);
    server().start_caseresulthandler(r);
    EXPECT_EQ(current_section()->get_logfilepath(), c.expected) << c.name;
    // Each section must be closed before the next start, which would otherwise be refused inside
    // it.
    call(&S::stop_caseresulthandler);
  }
}

TEST_F(HandlerRequestTest, TheStopsTagTest) {
  lenient();
  to_suite();
  call(&S::start_prerunhandler, {{"name", "p"}});
  NodePtr section = current();
  // The stop request carries no name, so the wanted section is shown with the default one.
  const std::string wanted = "InfraHandlerSection(tag='setupHandler', name='noname')";
  const std::string have = "InfraHandlerSection(tag='prerunHandler', name='p')";
  EXPECT_EQ(call(&S::stop_setuphandler), Value());
  // A stop for another tag must leave the open section where it is.
  EXPECT_EQ(current(), section);
  EXPECT_EQ(warnings(), (Lines{stop_msg(wanted, have), no_relation(wanted, have)}));

  // An empty tag closes whatever handler section is current.
  EXPECT_EQ(server()._stop_infrahandlersection("h", "1"), Value());
  EXPECT_TRUE(section->isstopped());
  EXPECT_EQ(current(), suite_);

  clear_log();
  EXPECT_EQ(call(&S::stop_prerunhandler), Value());
  // With no handler section current, the message names the bare type, without the tag that was
  // asked for.
  EXPECT_EQ(warnings(), (Lines{stop_msg("InfraHandlerSection", "TestSuite"),
                               no_relation("InfraHandlerSection", "TestSuite")}));

  server().set_mode(Mapping{{"mode", "strict"}});
  EXPECT_EQ(fault_of(&S::stop_prerunhandler), strict_fault(stop_msg("InfraHandlerSection", "TestSuite")));
  // The same mistake that only gave warnings above ends the client once the mode is strict.
  EXPECT_TRUE(clients().find_client("h", "1")->terminated);
}

// The child's own stack is empty, so its section takes the root's script as parent but is pushed
// on the child's stack. The root's current context therefore stays the script throughout.
TEST_F(HandlerRequestTest, AChildClientOpensInItsParentsContextOnItsOwnStack) {
  server().register_client("h", "2", "h", "1");
  EXPECT_EQ(server().start_pretesthandler(Mapping{{"pid", "2"}, {"clienthost", "h"}, {"name", "n"}}), Value());
  auto section = std::dynamic_pointer_cast<InfraHandlerSection>(server().state().current_context("h", "2"));
  ASSERT_TRUE(section);
  EXPECT_EQ(section->get_parent(), script_.get());
  EXPECT_EQ(own_stack_size("h", "2"), 1u);
  EXPECT_EQ(current(), script_);
  EXPECT_EQ(server().stop_pretesthandler(Mapping{{"clienthost", "h"}, {"pid", "2"}}), Value());
  EXPECT_EQ(own_stack_size("h", "2"), 0u);
  EXPECT_TRUE(section->isstopped());
}

// Forced closes reach the real stops: stop_open_contexts by the open element's tag, and
// stop_client by its kind (handler sections straight through the shared close).
class ForcedCloseOfLeavesTest : public HandlerRequestTest {
 protected:
  // Overrides the pid that req() fills in, so the same request can be sent for another client.
  Value as(const char* pid, std::initializer_list<Mapping::Entry> members = {}) {
    Value r = req(members);
    r.as_map().set("pid", pid);
    return r;
  }
  // Keeps the lines that mark the entry into a request and drops those for its return, which
  // leaves the order in which requests began.
  Lines entries() const {
    Lines out;
    for (const std::string& line : trace()) {
      if (line[0] == '>') out.push_back(line);
    }
    return out;
  }
};

TEST_F(ForcedCloseOfLeavesTest, StopOpenContextsClosesHandlersWithoutTheirResult) {
  server().register_client("h", "2", "h", "1");
  server().register_client("h", "3", "h", "1");
  server().start_testcase(as("2", {{"tcid", "tc1"}, {"logfilepath", logfile_}}));
  // The section opens inside the testcase of the same client, so the forced close has to stop it
  // first.
  server().start_caseresulthandler(as("2", {{"name", "r"}}));
  auto section = std::dynamic_pointer_cast<InfraHandlerSection>(server().state().current_context("h", "2"));
  server().start_testcase(as("3", {{"tcid", "tc2"}, {"logfilepath", logfile_}}));
  server().start_orvhandler(as("3", {{"name", "o"}}));
  auto handler = std::dynamic_pointer_cast<OrvHandler>(server().state().current_context("h", "3"));
  ASSERT_TRUE(section && handler);
  clear_log();

  EXPECT_EQ(server().stop_open_contexts(nullptr), Value());
  // Client 2 is finished before client 3 is begun. The case result handler goes through its public
  // stop and then the shared one, whereas the OrvHandler has a stop of its own that does not use
  // the shared close. Only the testcases are followed by a set_result.
  EXPECT_EQ(entries(), (Lines{"> stop_caseresulthandler", "> _stop_infrahandlersection", "> stop_testcase",
                              "> set_result", "> stop_orvhandler", "> stop_testcase", "> set_result"}));
  EXPECT_TRUE(section->isstopped());
  EXPECT_TRUE(handler->isstopped());
  EXPECT_FALSE(section->has("result"));
  // The sizes are unsigned, so a sum of 0 means that both stacks are empty.
  EXPECT_EQ(own_stack_size("h", "2") + own_stack_size("h", "3"), 0u);
  EXPECT_TRUE(warnings().empty());
}

TEST_F(ForcedCloseOfLeavesTest, StopClientClosesHandlerSectionsAndTheClean) {
  to_suite();
  server().register_client("h", "2", "h", "1");
  // This has to come before start_clean: client 2 inherits the root's current context, which must
  // still be the suite for a setup handler to be valid.
  server().start_setuphandler(as("2", {{"name", "s"}}));
  NodePtr section = server().state().current_context("h", "2");
  server().start_clean(req());
  NodePtr clean = current();
  clear_log();

  EXPECT_EQ(server().stop_client("h", "1"), Value());
  // The child is closed before the root. There is no entry for stop_setuphandler, because
  // stop_client calls the shared close directly, unlike stop_open_contexts above.
  EXPECT_EQ(entries(), (Lines{"> _stop_infrahandlersection", "> stop_testsuite"}));  // stop_clean is untraced
  EXPECT_TRUE(section->isstopped());
  EXPECT_TRUE(clean->isstopped());
  EXPECT_TRUE(suite_->isstopped());
  EXPECT_TRUE(clients().find_client("h", "2")->terminated);
}

}  // namespace
}  // namespace ostrel
