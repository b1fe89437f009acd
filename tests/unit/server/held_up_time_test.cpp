/*
 * Replays short histories of restarts, held-up passes and reads on a HeldUpTime, then checks how
 * many seconds it leaves out and whether a stretch still waits for a judgement. A pass reports a
 * stretch, and a later read judges it as one the peer waited through or not. Times are whole
 * seconds from a zero point, so no real clock is involved.
 */
#include "ostrel/rpc/held_up_time.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel::rpc {
namespace {

using Clock = HeldUpTime::Clock;
using std::chrono::seconds;

// One step of a connection's life, at a second of its own clock.
struct Step {
  enum Kind { Restart, HeldUp, Read, QuietRead } kind;
  int at;
  int pass_began = 0;  // of HeldUp
};

TEST(HeldUpTime, LeavesOutEveryStretchThatAPeerWaitedAndTheLongestOther) {
  struct Case {
    std::string name;
    std::vector<Step> steps;
    int left_out;
    bool pending;
  } cases[] = {
      {"a stretch not yet judged counts", {{Step::Restart, 0}, {Step::HeldUp, 3, 1}}, 2, true},
      {"it grows while its pass runs on", {{Step::Restart, 0}, {Step::HeldUp, 3, 1}, {Step::HeldUp, 5, 1}}, 4, true},
      {"stretches the peer waited add up",
       {{Step::Restart, 0}, {Step::HeldUp, 3, 1}, {Step::Read, 4}, {Step::HeldUp, 7, 5}, {Step::Read, 8}}, 4, false},
      {"of the others, the longest",
       {{Step::Restart, 0}, {Step::HeldUp, 4, 1}, {Step::QuietRead, 5}, {Step::HeldUp, 7, 6}, {Step::QuietRead, 8}},
       3, false},
      {"an earlier pass's stretch no read judged is kept",
       {{Step::Restart, 0}, {Step::HeldUp, 4, 1}, {Step::HeldUp, 7, 6}}, 3, true},
      {"both kinds together",
       {{Step::Restart, 0}, {Step::HeldUp, 3, 1}, {Step::Read, 3}, {Step::HeldUp, 5, 4}, {Step::HeldUp, 9, 6}}, 5,
       true},
      {"a state begun in a pass counts from its start",
       {{Step::Restart, 0}, {Step::HeldUp, 4, 1}, {Step::Restart, 6}, {Step::HeldUp, 8, 5}}, 2, true},
      {"a new state leaves out nothing of the old",
       {{Step::Restart, 0}, {Step::HeldUp, 4, 1}, {Step::Read, 4}, {Step::Restart, 5}}, 0, false},
  };
  // The case with both kinds runs like this: the pass from 1 to 3 gives 2 seconds, which the read
  // marks as waited. The passes from 4 to 5 and from 6 to 9 give 1 and 3, of which the longer
  // counts, so 2 + 3 = 5 are left out.
  for (const Case& c : cases) {
    Clock::time_point zero{};
    HeldUpTime time;
    for (const Step& step : c.steps) {
      Clock::time_point at = zero + seconds(step.at);
      switch (step.kind) {
        case Step::Restart:
          time.restart(at);
          break;
        case Step::HeldUp:
          time.note_pass(zero + seconds(step.pass_began), at);
          break;
        case Step::Read:
        case Step::QuietRead:
          // A stretch is judged once at most: a read with nothing pending has nothing to settle
          // and is passed over.
          if (time.pending()) time.judge(step.kind == Step::Read, at);
          break;
      }
    }
    EXPECT_EQ(time.left_out(), seconds(c.left_out)) << c.name;
    EXPECT_EQ(time.pending(), c.pending) << c.name;
  }
}

}  // namespace
}  // namespace ostrel::rpc
