// What a connection's time limit leaves out of the time that the serve loop spent elsewhere,
// in passes that ran long: every stretch after which the first read found a read's worth of the
// peer's bytes waiting (that peer was held back by the loop, not slow), and the longest of the
// others, the stretch that no read has judged yet among them. One per connection, begun anew
// with each state; serving thread only.
#pragma once

#include <algorithm>
#include <chrono>

namespace ostrel::rpc {

class HeldUpTime {
 public:
  using Clock = std::chrono::steady_clock;

  // A state begins at now: nothing is left out, and no stretch begins before now.
  void restart(Clock::time_point now) {
    waited_out_ = longest_ = stretch_ = {};
    began_ = now;
  }
  // The pass that began at pass_began has kept the connection waiting until now. A stretch of
  // an earlier pass that no read judged was followed by nothing to read.
  void note_pass(Clock::time_point pass_began, Clock::time_point now) {
    if (pass_began > began_) {
      judge(false, pass_began);
    }
    stretch_ = now - began_;
  }
  // A read at now judges the stretch held up since the last: peer_waited when it found a read's
  // worth of the peer's bytes waiting.
  void judge(bool peer_waited, Clock::time_point now) {
    if (peer_waited) {
      waited_out_ += stretch_;
    } else {
      longest_ = std::max(longest_, stretch_);
    }
    stretch_ = {};
    began_ = now;
  }
  // True while a stretch is held up that no read has judged.
  bool pending() const { return stretch_ != Clock::duration::zero(); }
  Clock::duration left_out() const { return waited_out_ + std::max(longest_, stretch_); }

 private:
  Clock::duration waited_out_{};
  Clock::duration longest_{};
  Clock::time_point began_;  // of the stretch that a pass may hold up
  Clock::duration stretch_{};
};

}  // namespace ostrel::rpc
