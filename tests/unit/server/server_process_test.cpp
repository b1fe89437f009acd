#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "ostrel/core/error.hpp"
#include "ostrel/server/orphan_free_rpc_server.hpp"
#include "ostrel/server/report_server.hpp"
#include "server/server_fixture.hpp"

namespace ostrel {
namespace {

using testing::ServerTest;

TEST(OrphanCheck, ParentChangeMakesAnOrphanUnlessOneIsProcessOne) {
  struct Case {
    pid_t expected, current, own;
    bool orphan;
  };
  const Case cases[] = {
      {100, 100, 200, false},      // parent still there
      {100, 1, 200, true},         // re-parented to init
      {100, 57, 200, true},        // re-parented to a subreaper
      {1, 1, 200, false},          // forked by process 1, which lives on
      {0, 0, 1, false},            // process 1 itself
      {kNoParent, 1, 200, true},   // none to watch: an orphan from the start
      {kNoParent, 57, 200, true},
      {kNoParent, 0, 1, false},    // unless it is process 1
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_orphan(c.expected, c.current, c.own), c.orphan) << c.expected << " " << c.current << " " << c.own;
  }
}

TEST_F(ServerTest, PortStoreIsSharedWithAForkedChild) {
  EXPECT_EQ(server().port(), 0);
  server().process().set_port(1111);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    server().process().set_port(server().process().port() + 1);
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_EQ(server().process().port(), 1112);
}

TEST_F(ServerTest, StopAndAccessorsBeforeAStartFail) {
  EXPECT_THROW(server().pid(), AttributeError);
  EXPECT_THROW(server().host(), AttributeError);
  size_t handlers = get_logger("zolt.ostrel").handlers().size();
  EXPECT_THROW(server().terminate_server(), AttributeError);
  EXPECT_EQ(get_logger("zolt.ostrel").handlers().size(), handlers);
  EXPECT_TRUE(log_lines().empty());  // only the trace
  EXPECT_FALSE(server().process().started());
}

}  // namespace
}  // namespace ostrel
