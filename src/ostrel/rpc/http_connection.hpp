// One client connection of the HTTP endpoint: it reads the connection's requests, answers
// each through the endpoint's handler and writes the answers back in order; what it refuses
// it answers with an error status and closes. Its server owns it, watches its socket, keeps
// it on the list of its state and ends it at that list's deadline. Serving thread only.
#pragma once

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "ostrel/rpc/http_request_reader.hpp"
#include "ostrel/rpc/io_buffer.hpp"

namespace ostrel::rpc {

using Clock = std::chrono::steady_clock;

// The one path answered; any other, compared as sent, is not found.
inline constexpr std::string_view kRpcPath = "/RPC2";
// A pass of the serve loop that has run this long or longer holds up the peers that wait
// meanwhile; shorter ones leave the loop free often enough to count against no one's time.
inline constexpr auto kLongPass = std::chrono::milliseconds(100);
// Past the answer budget, a peer whose reading over its window falls behind this pace, in bytes a
// second, by more than its allowance counts as stalled.
inline constexpr double kAnswerFloorRate = 12 * 1024;
// Within this time after an answer begins to wait, the peer's kernel takes what it still has
// room for (its delayed acknowledgement opens its window), whether or not the peer reads.
inline constexpr auto kAnswerSettle = std::chrono::milliseconds(250);
// The most allowance a peer gets, however large its buffers: about what the kernel's default
// buffers hold, so that a peer that stops reading is closed within 11 s (its allowance at the
// floor's pace) of the last time it was seen taking some, and the next look. A peer seen taking
// more than this within a settling time reads faster than any of its kernel's steps could hide.
inline constexpr uint64_t kMostAllowance = 128 * 1024;

// Appends the XML answer to a request body, which it may change in place, to out.
using BodyHandler = std::function<void(std::span<char> body, std::string& out)>;

// What the connections of one server share with it.
struct ConnectionShared {
  BodyHandler handler;
  std::function<void(const std::string&)> warn;
  size_t max_head = 0;
  uint64_t max_body = 0;
  uint64_t body_budget = 0;
  uint64_t body_bytes = 0;  // held by the requests of every connection still arriving
  uint64_t answer_budget = 0;
  uint64_t answer_bytes = 0;  // held by the answers of every connection until their last byte is sent
  Clock::time_point now;  // of the current pass of the serve loop, read again after each handler
  Clock::time_point pass_began;
  // Told after each handler that ends kLongPass or more after the pass began, before the
  // connection that ran it moves on.
  std::function<void()> long_pass;
  std::string date;  // "Date: ...\r\n" for now
};

class HttpConnection;

// Connections of one state, oldest first, linked through the connections themselves; with
// one timeout per list, the order of arrival is the order of the deadlines.
struct ConnectionList {
  HttpConnection* front = nullptr;
  HttpConnection* back = nullptr;
  Clock::duration timeout{};
  void push_back(HttpConnection& c);
  void remove(HttpConnection& c);
};

class HttpConnection {
 public:
  enum class State {
    Idle,       // between requests
    Receiving,  // part of a request has arrived
    Writing,    // an answer waits for the peer to take it; since() is when the peer was last seen taking some
    Lingering,  // refused: the answer is sent, what still arrives is dropped
    Closed,
  };

  explicit HttpConnection(ConnectionShared& shared) : shared_(shared), reader_(0, 0) {}
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;
  ~HttpConnection() { close(); }

  // Takes over the connected, non-blocking socket fd; Idle from now on.
  void open(int fd);
  // The socket can be read (or has failed); reads and serves what has arrived.
  void on_readable();
  // The socket can take more of an answer.
  void on_writable();
  // Closes the socket at once; Closed.
  void close();
  // Ends the connection at once with a reset, the kernel dropping what it still holds for the
  // peer; Closed. For an answer given up on.
  void abort();

  int fd() const { return fd_; }
  State state() const { return state_; }
  // When the current state began: a new request, a new idle spell or bytes of an answer taken
  // by the peer start it anew. While a request arrives or an answer waits, it is moved on by the
  // longest pass of the serve loop since then (held_up()), during which the peer could not be
  // served: one long request, or several that came at once, and never their sum over passes.
  Clock::time_point since() const { return since_ + held_up_; }
  // The current pass has kept this connection waiting until now: the part of it since the
  // state began (and since the window began) counts against neither.
  void held_up() {
    held_up_ = std::max(held_up_, shared_.now - std::max(since_, shared_.pass_began));
    window_held_up_ = std::max(window_held_up_, shared_.now - std::max(window_began_, shared_.pass_began));
  }
  // True once since() has changed since the last take_moved(); moved() leaves it so.
  bool moved() const { return moved_; }
  bool take_moved() {
    bool moved = moved_;
    moved_ = false;
    return moved;
  }
  // True once an answer has begun to wait for the peer since the last call.
  bool take_began_wait() {
    bool began = began_wait_;
    began_wait_ = false;
    return began;
  }
  // Bytes of the answer that the peer has not taken as of the last look: those the kernel holds
  // and those it has yet to be given.
  uint64_t untaken() const { return out_.size() - out_sent_ + (handed_ - taken_); }
  // Asks the kernel how much of what was sent the peer has taken, and what window it offers,
  // and keeps them; when the peer took more than at the last look, it is reading: since() begins
  // anew, so does a window over which it kept kAnswerFloorRate, and it answers true. One system
  // call.
  bool update_taken();
  // The window over which the peer's reading is judged begins at since(), the last time the
  // peer was seen taking some, with what it had taken by then: what it takes early in one window
  // counts for no stall in a later one.
  void begin_window();
  // When the window began, moved on by the longest pass since then.
  Clock::time_point window_began() const { return window_began_ + window_held_up_; }
  // Bytes the peer has taken since the window began, as of the last look.
  uint64_t taken_in_window() const { return taken_ - taken_at_window_; }
  // Bytes by which the peer's reading may fall behind a steady pace: what its receive buffer
  // holds, since the kernel may show a steady reader's progress in steps that large. From when
  // the answer's wait settles (settle_window()) it is what the peer's kernel took of the answer,
  // which filled its buffer, up to kMostAllowance; but a peer that took more than that before
  // the wait began, more than its widest windows could fill by the time the wait settled, or is
  // seen reading fast then or later, was reading meanwhile: its buffer is no wider than the
  // widest window it offered since the wait began.
  uint64_t allowance() const { return allowance_; }
  // As begin_window(), once an answer's wait has settled: the allowance is found.
  void settle_window();

  // Links of the server's list of connections in this state.
  HttpConnection* prev = nullptr;
  HttpConnection* next = nullptr;
  ConnectionList* list = nullptr;

 private:
  void serve();
  bool route();
  void answer();
  void refuse(HttpStatus status, bool allow_post = false);
  void flush();
  // The answer waits for the peer to take more, or for its next turn.
  void wait_for_peer();
  void linger();
  void drain();
  void become(State state);
  // Counts held bytes of unfinished requests against the shared budget; false when the
  // budget is exceeded.
  bool hold(size_t bytes);
  // Counts the bytes of a waiting answer against the shared answer budget.
  void hold_answer(size_t bytes);
  size_t read_room() const;
  void start_head(HttpStatus status, size_t body_size, bool allow_post = false);

  ConnectionShared& shared_;
  HttpRequestReader reader_;
  IoBuffer in_;
  std::string out_;  // the answer being written, its head in front
  size_t out_sent_ = 0;
  uint64_t handed_ = 0;  // bytes given to the kernel on this connection
  uint64_t taken_ = 0;   // of them, taken by the peer at the last look
  uint64_t taken_at_window_ = 0;
  uint64_t answer_base_ = 0;  // bytes given to the kernel before the answer being written
  uint64_t allowance_ = 0;
  uint64_t taken_at_wait_ = 0;  // when the answer began to wait
  uint64_t widest_window_ = 0;  // that the peer offered since then
  Clock::time_point pace_began_;  // of the settling time over which its pace is measured
  uint64_t taken_at_pace_ = 0;
  Clock::time_point window_began_;
  Clock::duration window_held_up_{};
  size_t held_ = 0;
  size_t answer_held_ = 0;
  int fd_ = -1;
  State state_ = State::Closed;
  Clock::time_point since_;
  Clock::duration held_up_{};
  bool moved_ = false;
  bool began_wait_ = false;
  bool settled_ = false;
  bool reads_fast_ = false;
  bool keep_alive_ = true;
  bool http10_ = false;
};

}  // namespace ostrel::rpc
