/*
 * Builds a report server in process and checks its state and answers by direct calls. The early
 * tests construct their own servers to look at the log folder, logger and banner, and the later
 * ones use the fixture's server. Clients come first in those: a context can be pushed, read or
 * popped only for a registered client, and the error messages look up their context through the
 * same registry. Strictness is shared server state that lasts from one request to the next, so the
 * order of calls within a test matters.
 */
#include "ostrel/server/report_server.hpp"

#include <gtest/gtest.h>

#include <fstream>

#include "ostrel/exceptions/arg_errors.hpp"
#include "ostrel/exceptions/ostrel_faults.hpp"
#include "server/server_fixture.hpp"

namespace ostrel {
namespace {

using testing::make_jobrun;
using testing::make_suite;
using testing::make_testcase;
using testing::ServerTest;

// Gives an empty string when the file cannot be opened or holds nothing, so a missing log shows up
// as a failed search in the caller rather than as an exception.
std::string first_line(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::string line;
  std::getline(in, line);
  return line;
}

TEST_F(ServerTest, ConstructionSetsUpFieldsDirectoryAndLogging) {
  auto logsdir = dir_ / "a" / "b" / "c";
  ::testing::internal::CaptureStdout();
  // Built while stdout is captured, because a server that is not verbose must print nothing at
  // all. None of the three nested folders exists yet, so the constructor has to make the whole
  // chain before it can open the log.
  ReportServer s(logsdir.string(), "srv.log", false, 4242);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");

  EXPECT_TRUE(std::filesystem::is_directory(logsdir));
  EXPECT_EQ(s.state().logfile, (logsdir / "srv.log").string());
  EXPECT_EQ(s.state().logsdir, logsdir.string());
  EXPECT_EQ(s.state().logfilename, "srv.log");
  std::string line = first_line(logsdir / "srv.log");
  EXPECT_NE(line.find(" - zolt.ostrel.reportserver - INFO - ReportServer logger initialized"), std::string::npos)
      << line;

  EXPECT_EQ(s.state().strictness, ReportServer::Mode::Strict);
  // The modes compare as plain integers, and the table in SetModeWordsAndFailures relies on these
  // two values.
  EXPECT_EQ(ReportServer::Mode::Strict, 1);
  EXPECT_EQ(ReportServer::Mode::Lenient, 0);
  EXPECT_FALSE(s.state().unittest);
  EXPECT_FALSE(s.process().started());
  EXPECT_EQ(s.process().port(), 4242);
  EXPECT_TRUE(s.state().clients.is_empty());
  EXPECT_FALSE(s.state().clients.verbose());
  ASSERT_TRUE(s.state().ostrel);
  EXPECT_EQ(s.state().log->name(), "zolt.ostrel.reportserver");

  Logger& package = get_logger("zolt.ostrel");
  EXPECT_FALSE(package.propagate());
  EXPECT_EQ(package.level(), LogLevel::Debug);
  // The cast gives null when the last handler is of another kind, and the ASSERT below then ends
  // the test before the path is read through it.
  auto* handler = dynamic_cast<TaskLogHandler*>(package.handlers().back().get());
  ASSERT_NE(handler, nullptr);
  EXPECT_EQ(handler->path(), s.state().logfile);

  std::string order;
  // The hierarchy begins with a null kind that stands for no context. It is spelled "None" here,
  // so the expected text also pins the order from outermost to innermost.
  for (const CtxKind* kind : context_hierarchy()) order += (kind ? kind->name() : "None") + " ";
  EXPECT_EQ(order, "None TestSuite JobRun TestScript CaseResult SubCaseResult ScriptSection SharedSubSection ");
}

TEST_F(ServerTest, VerboseBannerExistingDirectoryAndUnusableLogsdir) {
  // Serves twice: it must survive a server started in its folder, and later its path is passed as
  // a log folder that cannot be one.
  std::ofstream(dir_ / "keep.txt") << "x";
  ::testing::internal::CaptureStdout();
  ReportServer s(dir_.string(), "verbose.log", true);
  const std::string stars(80, '*');
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), stars + "\nStarting ReportServer...\n" + stars + "\n");
  EXPECT_TRUE(std::filesystem::exists(dir_ / "keep.txt"));
  EXPECT_TRUE(s.state().clients.verbose());
  EXPECT_EQ(s.process().port(), 0);

  // A plain file where the directory should be: the log file cannot be made.
  EXPECT_THROW(ReportServer((dir_ / "keep.txt").string(), "x.log"), OSError);
}

TEST_F(ServerTest, SetModeWordsAndFailures) {
  struct Case {
    Value mode;
    int expected;
  } cases[] = {{"lenient", 0}, {"LENIENT", 0}, {"Lenient", 0}, {"strict", 1}, {"Strict", 1},
               {"lenient", 0}, {"other", 1},   {"lenient", 0}, {"", 1}};
  // The order of the rows counts, as each starts from the mode the row before it left. "other" and
  // "" both follow "lenient" and still give 1, which shows that an unknown word switches to strict
  // instead of keeping the current mode.
  for (const auto& c : cases) {
    EXPECT_EQ(server().set_mode(Mapping{{"clienthost", "h"}, {"mode", c.mode}}), Value());
    EXPECT_EQ(server().state().strictness, c.expected) << c.mode.as_text();
  }
  // Leaves the mode lenient, so the last check can tell a refused request that changed nothing
  // from one that fell back to strict.
  server().set_mode(Mapping{{"mode", "lenient"}});
  EXPECT_THROW(server().set_mode(Mapping{{"pid", "1"}}), MissingArgError);
  EXPECT_THROW(server().set_mode(Mapping{{"mode", 1}}), TypeMismatchError);
  EXPECT_THROW(server().set_mode("lenient"), TypeError);
  EXPECT_EQ(server().state().strictness, ReportServer::Mode::Lenient);
}

TEST_F(ServerTest, RegistrationIsTracedAndAnswersNil) {
  EXPECT_EQ(server().register_client("h", "1", "", ""), Value());
  // Repeats h/1 with a parent that was never registered. A known client is accepted again without
  // a fault, while the new client h/3 below is refused for its unknown parent. The count therefore
  // stays at 2.
  EXPECT_EQ(server().register_client("h", "1", "x", "y"), Value());
  EXPECT_EQ(server().register_client("h", "2", "h", "1"), Value());
  EXPECT_EQ(clients().size(), 2);
  EXPECT_THROW(server().register_client("h", "3", "h", "99"), UnknownParentClientError);

  std::vector<std::string> traced;
  for (const auto& r : capture_->records()) {
    // Picks out the tracing logger's records, since the capture holds those of other loggers too.
    // The last registration threw, yet the last trace is an "Exiting" line, so the exit is traced
    // on failure as well.
    if (r.name == "zolt.ostrel.toplevel.decorators") traced.push_back(r.message);
  }
  ASSERT_FALSE(traced.empty());
  EXPECT_EQ(traced.front(), "############### Entering register_client ###############");
  EXPECT_EQ(traced.back(), "############### Exiting register_client  ###############");
}

TEST_F(ServerTest, ContextAccessForwardsToTheRegistry) {
  EXPECT_EQ(server().get_stack_size(nullptr), Value(0));
  EXPECT_THROW(server().state().current_context("h", "1"), UnknownClientError);
  EXPECT_THROW(server().state().push_context(make_suite(), "h", "1"), UnknownClientError);
  EXPECT_THROW(server().state().pop_context("h", "1"), UnknownClientError);

  server().register_client("h", "1", "", "");
  server().register_client("h", "2", "h", "1");
  NodePtr suite = make_suite(), run = make_jobrun(), tc = make_testcase();
  push(suite, "h", "1");
  push(run, "h", "1");
  // A pop takes from the client's own stack alone and gives null when that is empty, whereas
  // current_context falls back to the parent's stack. That is why h/2 can see the job run but
  // cannot remove it.
  EXPECT_EQ(server().state().pop_context("h", "2"), nullptr);  // only inherited
  EXPECT_EQ(server().state().current_context("h", "2"), run);
  push(tc, "h", "2");
  // The size counts the stacks of all clients together, two contexts on h/1 and one on h/2, and
  // ignores its argument.
  EXPECT_EQ(server().get_stack_size("ignored"), Value(3));
  EXPECT_EQ(server().state().pop_context("h", "2"), tc);

  // The pid is registered as a number and looked up as text, and the two do not match. Callers
  // have to keep one type for a client's pid.
  server().register_client("h", 123, "h", "1");
  EXPECT_THROW(server().state().current_context("h", "123"), UnknownClientError);
}

TEST_F(ServerTest, EveryErrorMessage) {
  server().register_client("h", "1", "", "");
  // The messages that are given a clienthost and a pid name the current context of that client, so
  // this push is what makes them say JobRun.
  push(make_jobrun(), "h", "1");
  auto tc = make_testcase("tc7");
  struct Case {
    const char* type;
    MsgValues values;
    std::string message;
  } cases[] = {
      {"invalid_stop_request",
       {.cur_ctx = tc, .received_ctx = CtxKind::of<TestScript>()},
       "INVALID_STOP_REQUEST. Received stop request for TestScript in a " + tc->str() + " context."},
      {"invalid_start_request",
       {.cur_ctx = nullptr, .received_ctx = CtxKind::of<CaseResult>()},
       "INVALID_START_REQUEST. Cannot start CaseResult context inside None."},
      {"duplicate_id",
       {.received_ctx = CtxKind::of<ScriptStep>(), .clienthost = "h", .pid = "1", .id = "s1"},
       "DUPLICATE_ID. A ScriptStep with ID s1 already exists in JobRun. Attributes of the existing one will be "
       "updated."},
      {"no_initinfo",
       {.clienthost = "h", .pid = "1"},
       "NO_INITINFO. The current context JobRun does not have initinfo section."},
      {"no_runinfo",
       {.clienthost = "h", .pid = "1"},
       "NO_RUNINFO. The current context JobRun does not have runinfo section."},
      {"duplicate_infrahandler",
       {.clienthost = "h", .pid = "1", .tag = "setupHandler", .name = "hd"},
       "DUPLICATE_INFRAHANDLER. A(n) setupHandler InfraHandlerSection named 'hd' already exists in JobRun. "},
      {"invalid_operation",
       {.cur_ctx = tc, .operation = " set summary "},
       "INVALID_OPERATION. Cannot ' set summary ' in " + tc->str() + "."},
      {"no_such_type", {}, "Unknown error."},
  };
  // Each text is asked for twice. By default it is also logged as one warning, and with false as
  // the last argument the same text comes back and nothing is logged. This holds for the unknown
  // type too, which is not among the seven known messages.
  for (const auto& c : cases) {
    capture_->clear();
    EXPECT_EQ(server().policy().error_msg(c.type, c.values), c.message);
    EXPECT_EQ(warnings(), std::vector<std::string>{c.message});
    capture_->clear();
    EXPECT_EQ(server().policy().error_msg(c.type, c.values, false), c.message);
    EXPECT_TRUE(warnings().empty());
  }
  EXPECT_EQ(server().policy().error_msgs().size(), 7u);
}

TEST_F(ServerTest, ErrorMessageWithoutItsValues) {
  server().register_client("h", "1", "", "");
  // A null cur_ctx counts as given, as the "None" message in the test above shows, so what fails
  // here is the absent received_ctx. The messages that look up a client fail with
  // UnknownClientError instead when the client is absent or unknown.
  EXPECT_THROW(server().policy().error_msg("invalid_start_request", {.cur_ctx = nullptr}), KeyError);
  EXPECT_THROW(server().policy().error_msg("invalid_operation", {.cur_ctx = nullptr}), KeyError);
  EXPECT_THROW(server().policy().error_msg("duplicate_id", {.received_ctx = CtxKind::of<CaseResult>()}), KeyError);
  EXPECT_THROW(server().policy().error_msg("no_initinfo", {}), UnknownClientError);
  EXPECT_THROW(server().policy().error_msg("no_runinfo", {.clienthost = "h", .pid = "2"}), UnknownClientError);
  // A message that cannot be completed is not logged in part either. The client h/1 below is
  // registered but has an empty stack, which is no error and reads as None.
  EXPECT_TRUE(warnings().empty());
  EXPECT_EQ(server().policy().error_msg("no_runinfo", {.clienthost = "h", .pid = "1"}),
            "NO_RUNINFO. The current context None does not have runinfo section.");
}

}  // namespace
}  // namespace ostrel
