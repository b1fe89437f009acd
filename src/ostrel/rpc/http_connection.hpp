// One client connection of the HTTP endpoint: it reads the connection's requests, answers
// each through the endpoint's handler and writes the answers back in order; what it refuses
// it answers with an error status and closes. Its server owns it, watches its socket, keeps
// it on the list of its state and ends it at that list's deadline. Serving thread only.
#pragma once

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
  Clock::time_point now;    // of the current pass of the serve loop
  Clock::duration busy{};   // the handlers have taken since the server began
  std::string date;         // "Date: ...\r\n" for now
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
  // When the current state began, moved on by the time that the handlers have taken since:
  // the serve loop's own time counts against no peer. A new request, a new idle spell or
  // bytes of an answer taken by the peer start it anew.
  Clock::time_point since() const { return since_ + (shared_.busy - busy_at_since_); }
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
  // Asks the kernel how much of what was sent the peer has taken and keeps it; when that is more
  // than at the last look, the peer is reading: since() begins anew and it answers true. One
  // system call.
  bool update_taken();
  // The window over which the peer's reading is judged begins now, with what the peer had
  // taken by the last look.
  void begin_window();
  // When the window began, moved on by the time that the handlers have taken since.
  Clock::time_point window_began() const { return window_began_ + (shared_.busy - busy_at_window_); }
  // Bytes the peer has taken since the window began, as of the last look.
  uint64_t taken_in_window() const { return taken_ - taken_at_window_; }
  // Bytes by which the peer's reading may fall behind a steady pace: what its kernel took of the
  // answer by the time its wait settled (its receive buffer, more when the peer read meanwhile),
  // since the kernel may show a steady reader's progress in steps that large.
  uint64_t allowance() const { return allowance_; }
  // As begin_window(), once an answer's wait has settled: the allowance is from now on what the
  // peer's kernel has taken of the answer by the last look, up to most.
  void settle_window(uint64_t most);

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
  Clock::time_point window_began_;
  Clock::duration busy_at_window_{};  // shared_.busy then
  size_t held_ = 0;
  size_t answer_held_ = 0;
  int fd_ = -1;
  State state_ = State::Closed;
  Clock::time_point since_;
  Clock::duration busy_at_since_{};  // shared_.busy then
  bool moved_ = false;
  bool began_wait_ = false;
  bool keep_alive_ = true;
  bool http10_ = false;
};

}  // namespace ostrel::rpc
