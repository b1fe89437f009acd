#include "ostrel/rpc/connection_limit.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ostrel::rpc {
namespace {

using Clock = ConnectionLimit::Clock;
using std::chrono::milliseconds;

const Clock::time_point t0 = Clock::now();

Clock::time_point at(int ms) { return t0 + milliseconds(ms); }

// A limit of two connections, both open.
ConnectionLimit full() {
  ConnectionLimit limit(2);
  limit.opened();
  limit.opened();
  return limit;
}

TEST(ConnectionLimit, AnIdleConnectionMakesRoomOnceIdleASecondOrOnceAClientHasWaitedThatLong) {
  struct Case {
    std::optional<int> client_waits_since;
    bool kept;
    int due;
  } cases[] = {
      {std::nullopt, false, 1500},  // idle since 500: a second idle
      {100, false, 1100},           // the client waited a second first
      {900, false, 1500},           // idle a second first
      {100, true, 1500},            // kept at a room check: only once idle a second itself
  };
  for (const Case& c : cases) {
    ConnectionLimit limit = full();
    if (c.client_waits_since) limit.client_waits(at(*c.client_waits_since));
    limit.client_waits(at(1400));  // a client seen again waits since it was first seen
    if (!c.client_waits_since) limit.none_waits();
    EXPECT_EQ(limit.room_due(at(500), c.kept), at(c.due)) << c.due;
  }
}

TEST(ConnectionLimit, AcceptingResumesAtItsTimeBelowTheLimitOrWhenAConnectionMayMakeRoom) {
  ConnectionLimit limit = full();
  limit.pause(at(100));
  EXPECT_FALSE(limit.accepting());
  EXPECT_EQ(limit.resume_due(at(900)), at(100));
  limit.pause(std::nullopt);
  EXPECT_EQ(limit.resume_due(at(900)), Clock::time_point::max());  // no client waits
  limit.client_waits(at(50));
  EXPECT_EQ(limit.resume_due(at(900)), at(900));
  EXPECT_EQ(limit.resume_due(std::nullopt), Clock::time_point::max());  // none idle
  limit.closed();
  EXPECT_EQ(limit.resume_due(std::nullopt), Clock::time_point::min());
  limit.resume(0);
  EXPECT_TRUE(limit.accepting());
}

TEST(ConnectionLimit, TheWarningComesOnceAMinuteAndCountsTheClientsAdmittedAfterAWait) {
  ConnectionLimit limit = full();
  const std::string said = "Connections reached the limit of 2: new clients wait until a connection closes, or until "
                           "the one idle longest is closed to make room";
  EXPECT_EQ(limit.warning(at(0)), said);
  limit.taken(true, true);  // room made for it
  limit.client_waits(at(10));
  limit.resume(3);  // three wait in the backlog
  limit.taken(false, true);
  limit.taken(false, false);  // refused as no allowed peer
  limit.taken(false, true);
  limit.taken(false, true);  // came after them
  limit.room_made();         // at a lack of files: the next waited for it
  limit.taken(false, true);
  limit.pause(std::nullopt);  // those left of the backlog are counted anew at the next resume
  limit.resume(0);
  limit.taken(false, true);
  EXPECT_EQ(limit.warning(at(59999)), std::nullopt);
  EXPECT_EQ(limit.warning(at(60000)), said + "; 4 clients waited since the last such warning");
  limit.none_waits();
  limit.resume(5);  // none waits: those in the backlog did not wait for room
  limit.taken(false, true);
  EXPECT_EQ(limit.warning(at(120000)), said + "; 0 clients waited since the last such warning");
}

}  // namespace
}  // namespace ostrel::rpc
