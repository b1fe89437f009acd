/*
 * Turns waiting times and connection counts into decisions. pause and resume set what resume_due
 * reads; resume also sets how many coming clients count as having waited. taken uses that number
 * up one by one, and warning reports the tally and restarts it.
 */
#include "ostrel/rpc/connection_limit.hpp"

#include <algorithm>

#include <fmt/format.h>

namespace ostrel::rpc {

ConnectionLimit::Clock::time_point ConnectionLimit::room_due(Clock::time_point since, bool kept) const {
  Clock::time_point idle_long = since + kRoomIdle;
  if (!waits_since_ || kept) return idle_long;
  // A connection idle since 10.0 s, with a client waiting since 9.5 s, is due at 10.5 s, not 11.0
  // s.
  return std::min(idle_long, *waits_since_ + kRoomIdle);
}

void ConnectionLimit::pause(std::optional<Clock::time_point> until) {
  accepting_ = false;
  resume_at_ = until;
  waited_untaken_ = 0;
}

void ConnectionLimit::resume(unsigned backlog) {
  accepting_ = true;
  resume_at_.reset();
  waited_untaken_ = waits_since_ ? backlog : 0;
}

ConnectionLimit::Clock::time_point ConnectionLimit::resume_due(std::optional<Clock::time_point> room) const {
  if (resume_at_) return *resume_at_;
  if (!full()) return Clock::time_point::min();
  return waits_since_ && room ? *room : Clock::time_point::max();
}

void ConnectionLimit::taken(bool room, bool admitted) {
  bool waited = waited_untaken_ > 0;
  // Refused clients use up a place too, so a later arrival is not counted as one that waited.
  if (waited) --waited_untaken_;
  if (admitted && (room || waited)) ++taken_after_wait_;
}

std::optional<std::string> ConnectionLimit::warning(Clock::time_point now) {
  if (warned_ && now - *warned_ < kWarningInterval) return std::nullopt;
  std::string since_last =
      warned_ ? fmt::format("; {} clients waited since the last such warning", taken_after_wait_) : "";
  warned_ = now;
  taken_after_wait_ = 0;
  return fmt::format("Connections reached the limit of {}: new clients wait until a connection closes, or until "
                     "the one idle longest is closed to make room{}",
                     limit_, since_last);
}

}  // namespace ostrel::rpc
