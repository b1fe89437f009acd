// The rules of the connection limit: how many connections may be open, when an idle one may be
// closed to make room for a client that waits in the listening socket's backlog, when accepting
// resumes, and when the warning that clients wait comes and what it counts. It only decides; its
// server accepts, reads and closes. Serving thread only.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace ostrel::rpc {

class ConnectionLimit {
 public:
  using Clock = std::chrono::steady_clock;

  // An idle connection makes room for a waiting client once it has been idle this long, or once
  // the client has waited this long: longer than a client takes from connecting to sending,
  // however loaded its machine, short enough that waiting clients are soon taken.
  static constexpr auto kRoomIdle = std::chrono::seconds(1);
  // The warning that clients wait comes at most this often.
  static constexpr auto kWarningInterval = std::chrono::minutes(1);

  explicit ConnectionLimit(size_t limit) : limit_(limit) {}

  size_t limit() const { return limit_; }
  size_t open() const { return open_; }
  bool full() const { return open_ >= limit_; }
  void opened() { ++open_; }
  void closed() { --open_; }

  // A client waits that cannot be taken yet, seen at now; its wait counts from when one was
  // first seen since none waited.
  void client_waits(Clock::time_point now) {
    if (!waits_since_) waits_since_ = now;
  }
  // No client waits.
  void none_waits() {
    waits_since_.reset();
    waited_untaken_ = 0;
  }
  bool client_waiting() const { return waits_since_.has_value(); }

  // When an idle connection, idle since `since`, may make room: once idle kRoomIdle or, while a
  // client waits, once that client has waited kRoomIdle, unless the connection was kept at a room
  // check (a request arrived on it when it was to make room).
  Clock::time_point room_due(Clock::time_point since, bool kept) const;

  // Accepting pauses until `until` or, without it, until a connection closes or one may make room.
  void pause(std::optional<Clock::time_point> until);
  // Accepting resumes with `backlog` clients in the backlog: while one waits, the next that many
  // clients taken waited for this.
  void resume(unsigned backlog);
  bool accepting() const { return accepting_; }
  // When accepting resumes: at its time, at once below the limit, else, while a client waits,
  // when the idle connection that may make room soonest may (`room`; none idle: never).
  Clock::time_point resume_due(std::optional<Clock::time_point> room) const;

  // A connection was closed to make room for the client taken next, which waited for it.
  void room_made() { ++waited_untaken_; }
  // A client is taken (admitted, or refused as no allowed peer), a connection having been closed
  // for it when room: counts the admitted clients that waited.
  void taken(bool room, bool admitted);

  // The warning that new clients wait, when none came in the last kWarningInterval: from the
  // second on it tells how many clients waited since the last one.
  std::optional<std::string> warning(Clock::time_point now);

 private:
  size_t limit_;
  size_t open_ = 0;
  bool accepting_ = true;
  std::optional<Clock::time_point> resume_at_;
  // When a client was first seen waiting that could not be taken, until none waits.
  std::optional<Clock::time_point> waits_since_;
  // Of the clients that the backlog held when accepting resumed, those not taken yet.
  unsigned waited_untaken_ = 0;
  std::optional<Clock::time_point> warned_;  // the last warning that clients wait
  uint64_t taken_after_wait_ = 0;            // clients taken after a wait since then
};

}  // namespace ostrel::rpc
