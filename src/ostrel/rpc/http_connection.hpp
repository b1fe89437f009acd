// One client connection of the HTTP endpoint: it reads the connection's requests, answers
// each through the endpoint's handler and writes the answers back in order; what it refuses
// it answers with an error status and closes. Its server owns it, watches its socket, keeps
// it on the list of its state and ends it at that list's time limit. A handler that runs long
// holds up every other connection: the connection tells its server at once
// (ConnectionShared::note_long_pass), which notes that on every connection that waits and sorts
// its lists again. Serving thread only.
#pragma once

#include <netinet/in.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "ostrel/rpc/answer_file.hpp"
#include "ostrel/rpc/held_up_time.hpp"
#include "ostrel/rpc/http_request_reader.hpp"
#include "ostrel/rpc/io_buffer.hpp"

namespace ostrel::rpc {

using Clock = std::chrono::steady_clock;

// The one path answered; any other, compared as sent, is not found.
inline constexpr std::string_view kRpcPath = "/RPC2";
// A pass of the serve loop that has run this long or longer holds up the peers that wait
// meanwhile; shorter ones leave the loop free often enough to count against no one's time.
inline constexpr auto kLongPass = std::chrono::milliseconds(100);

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
  uint64_t answer_bytes = 0;  // held in memory by the answers that wait for their peers
  AnswerFile* answer_file = nullptr;  // where answers past the budget wait
  Clock::time_point now;  // of the current pass of the serve loop, read again after each handler
  Clock::time_point pass_began;
  // Told whenever the current pass has run kLongPass or more: after each handler that ends that
  // late, before the connection that ran it moves on, and before connections are judged. Notes
  // the pass on every connection that waits, and sorts the server's lists again.
  std::function<void()> note_long_pass;
  std::string date;  // "Date: ...\r\n" for now
};

class HttpConnection;

// Connections of one state in the order of the times their limit counts from, linked through
// the connections themselves; with one time limit per list, that is the order of the deadlines.
struct ConnectionList {
  HttpConnection* front = nullptr;
  HttpConnection* back = nullptr;
  Clock::duration timeout{};
  // Puts c in its place, nearly always at the back.
  void add(HttpConnection& c);
  void remove(HttpConnection& c);
  // Puts every connection in its place again, once their times have moved apart.
  void sort();
};

class HttpConnection {
 public:
  enum class State {
    Idle,       // between requests
    Receiving,  // part of a request has arrived
    Writing,    // an answer waits for the peer to take more of it
    Lingering,  // refused: the answer is sent, what still arrives is dropped
    Closed,
  };

  explicit HttpConnection(ConnectionShared& shared) : shared_(shared), reader_(0, 0) {}
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;
  ~HttpConnection() { close(); }

  // Takes over the connected, non-blocking socket fd of peer; Idle from now on.
  void open(int fd, const sockaddr_in& peer);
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
  // When its list's time limit began to run: when the current state began or, while an answer
  // waits, when its peer last took some of it; for a request arriving or an answer waiting,
  // moved on by what HeldUpTime leaves out of the time that the serve loop spent elsewhere.
  Clock::time_point counts_from() const { return counts_from_ + held_up_.left_out(); }
  // While an answer waits, as of the last look: when its peer last took some of it, as the kernel
  // tells, or, where it had taken all it was given, when the server saw that (the peer then waits
  // for the server).
  Clock::time_point took_nothing_since() const { return counts_from_; }
  // ", which took nothing for T s": what a warning says of such a peer as of now.
  std::string took_nothing() const;
  // Notes that the current pass has kept this connection waiting until now, which moves
  // counts_from() on: its list is to be sorted again.
  void note_held_up() { held_up_.note_pass(shared_.pass_began, shared_.now); }
  // True once its state or counts_from() has changed since the last take_moved(), so that it is
  // to be put in its place again; moved() leaves it so.
  bool moved() const { return moved_; }
  bool take_moved() {
    bool moved = moved_;
    moved_ = false;
    return moved;
  }
  // While Idle: found with a request when it was to make room, and served; it makes room again
  // only once idle as long as any.
  bool kept_at_room_check = false;

  // "address:port" of its peer, as accepted.
  std::string peer() const;
  // What a warning says of closing it, its answer untaken: "closed the connection of peer P",
  // then why, then ", dropping N bytes of its answer".
  std::string closing(std::string_view why, uint64_t dropping) const;

  // Bytes that memory holds for a waiting answer (all of its own until the last is sent), 0 once
  // they wait on file.
  uint64_t answer_in_memory() const { return answer_.in_memory(); }
  // True while what is left of its answer waits in the answer file.
  bool answer_on_file() const { return answer_.region.size > 0; }
  // Bytes of its answer still to be given to the kernel.
  uint64_t answer_left() const { return answer_.left(); }
  // Bytes of its answer on file, in whole pages: what the file gets back when it goes.
  uint64_t answer_on_file_bytes() const { return AnswerFile::in_pages(answer_.region.size); }
  // Bytes of the answer that the peer has not taken, as the kernel tells now: those it holds for
  // the peer, which go with a reset, and those it has yet to be given. One system call.
  uint64_t untaken() const;
  // Moves what is left of a waiting answer to the shared answer file, giving its memory back;
  // false, with why set, when the file cannot take it.
  bool move_answer_to_file(std::string& why);
  // Asks the kernel how much of what was sent the peer has taken; when it took more than at the
  // last look, counts_from() begins anew (moved) and it answers true. One system call.
  bool restart_if_peer_took_more();

  // Links of the server's list of connections in this state.
  HttpConnection* prev = nullptr;
  HttpConnection* next = nullptr;
  ConnectionList* list = nullptr;

 private:
  // What is still to go of the answer being written: its bytes in memory, the head in front,
  // or in a region of the answer file, and how many of them the kernel has been given. From the
  // file, each byte is read once, into a window that holds what was read and is not sent yet.
  struct Answer {
    std::string text;
    AnswerFile::Region region;  // holds them when its size is not 0; text is then empty
    uint64_t sent = 0;
    std::unique_ptr<char[]> window;  // made at the first send from the file
    size_t window_at = 0, window_end = 0;  // its bytes read and not sent

    uint64_t size() const { return region.size ? region.size : text.size(); }
    uint64_t left() const { return size() - sent; }
    uint64_t in_memory() const { return region.size ? 0 : text.capacity(); }
  };

  void serve();
  bool route();
  void answer();
  void refuse(HttpStatus status, bool allow_post = false);
  void flush();
  // Hands the kernel more of the answer (from the file, what the window holds, read anew once it is
  // all sent): answers what it took, or -1 with errno set; full is set when it took less than it
  // was offered, read_failed when the answer file could not be read.
  ssize_t send_more(bool& full, bool& read_failed);
  // The answer waits for the peer to take more, or for its next turn.
  void wait_for_peer();
  // The answer is gone: its memory or its region goes back.
  void drop_answer();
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
  sockaddr_in peer_{};
  HttpRequestReader reader_;
  IoBuffer in_;
  Answer answer_;
  uint64_t handed_ = 0;  // bytes given to the kernel on this connection
  uint64_t taken_ = 0;   // of them, taken by the peer at the last look
  size_t held_ = 0;
  size_t answer_held_ = 0;
  int fd_ = -1;
  State state_ = State::Closed;
  Clock::time_point counts_from_;
  HeldUpTime held_up_;
  bool moved_ = false;
  bool keep_alive_ = true;
  bool http10_ = false;
};

}  // namespace ostrel::rpc
