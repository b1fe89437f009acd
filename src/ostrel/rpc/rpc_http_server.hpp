// The HTTP side of the XML-RPC endpoint: an HTTP/1.1 server on an IPv4 socket that it binds
// itself, run by one thread (the caller of serve_forever) over epoll. It refuses a peer
// outside the allow-list as soon as its connection is accepted, keeps connections alive
// between requests, hands each complete POST body on /RPC2 to the handler and writes the
// answer back; it runs the between-requests hook after every pass of its loop, at least
// every 0.5 s. Limits: a connection count (past which new clients wait in the kernel's
// backlog until a connection closes or the one idle longest makes room), an idle time, a deadline
// for each request to arrive whole and for each peer to take more of its answer, a size per
// body, a budget for all bodies still arriving, and one for the answers waiting in memory, past
// which the largest wait in an unlinked file, itself bounded. SIGPIPE and SIGXFSZ (where they are
// at their defaults) are ignored from its start, so that a write to a peer gone or past the
// file-size limit fails instead of ending the process.
#pragma once

#include <netinet/in.h>
#include <sys/epoll.h>

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "ostrel/rpc/connection_limit.hpp"
#include "ostrel/rpc/http_connection.hpp"
#include "ostrel/rpc/http_limits.hpp"
#include "ostrel/rpc/peer_allow_list.hpp"

namespace ostrel::rpc {

inline constexpr unsigned kConnectionLimit = 1000;
inline constexpr auto kIdleTimeout = std::chrono::seconds(30);
inline constexpr size_t kMaxHeadBytes = 64 * 1024;
inline constexpr uint64_t kMaxBodyBytes = uint64_t{64} << 20;
inline constexpr int kMaxIdleWaitMs = 500;

struct HttpServerOptions {
  // Node name whose IPv4 address is bound; empty means this host's node name.
  std::string host;
  // Port to bind; 0 lets the system choose.
  uint16_t port = 0;
  // Peers answered; when unset, the OSTREL_ALLOWED_PEERS setting (from_environment()).
  std::optional<PeerAllowList> peers;
  // Deadline and budgets; when unset, their settings (HttpLimits::from_environment()).
  std::optional<HttpLimits> limits;
  // Connections open at once, at most (fewer when the process may not open that many files).
  unsigned connection_limit = kConnectionLimit;
  // Appends the XML answer to a request body to out. Must not throw.
  BodyHandler handler;
  // Runs after every pass of the serve loop.
  std::function<void()> between_requests;
  // A descriptor watched beside the connections (-1 for none), and what runs when it is
  // readable: first in its pass, before the requests that arrived with it are served.
  int watch_fd = -1;
  std::function<void()> on_watch;
  // Receives warning lines (refused peers); stderr, after "WARNING ", when empty.
  std::function<void(const std::string&)> warn;
};

class RpcHttpServer {
 public:
  // Binds and listens at once. Throws OSError when the name does not resolve or the
  // socket cannot be bound, ValueError for a bad setting.
  explicit RpcHttpServer(HttpServerOptions options);
  ~RpcHttpServer();
  RpcHttpServer(const RpcHttpServer&) = delete;
  RpcHttpServer& operator=(const RpcHttpServer&) = delete;

  // The port the socket is bound to.
  uint16_t port() const { return port_; }
  // The bound IPv4 address, dotted.
  const std::string& address() const { return address_; }

  // One pass: wait up to max_wait_ms (less when a deadline falls sooner), serve what is
  // ready, end what is overdue, run the hook.
  void run_once(int max_wait_ms = kMaxIdleWaitMs);
  // Passes until stop() is called (by the hook or a handler).
  void serve_forever();
  void stop() { stopping_ = true; }

 private:
  void accept_connections();
  void admit(int fd, const sockaddr_in& peer);
  bool refused_peer(const sockaddr_in& peer);
  // The connection idle longest, once it has been idle for a second or a client has waited that
  // long, and a read finds that its peer sent nothing more; what did arrive is served first, and
  // that connection is kept. Null when there is none, or when a read found a peer gone.
  HttpConnection* idle_for_room();
  // Of the idle connections, the one that may make room soonest.
  HttpConnection* room_candidate() const;
  // When the idle connection c may make room (ConnectionLimit::room_due).
  Clock::time_point room_due(const HttpConnection& c) const;
  // How many clients wait in the listening socket's backlog (1 when the kernel does not tell).
  unsigned clients_waiting() const;
  // Warns, at most once a minute, that new clients wait for room.
  void warn_at_limit();
  // While the answers in memory exceed the budget, moves the largest to the answer file. Where
  // it cannot take one, reset_for_room's answer is reset, and the answer is tried again.
  void move_answers();
  // Whom to reset, and why, when the answer file cannot take mover's answer: of the peers whose
  // answers wait on file, the one stopped longest, where resetting those that stopped makes room
  // for it; else mover itself: the file failed, no room can ever be made, or peers that read
  // hold what is missing. A peer that reads is never reset to make room.
  HttpConnection& reset_for_room(HttpConnection& mover, std::string& because);
  // Asks the kernel what the peer of every answer waiting has taken (one system call each), and
  // sorts their list again.
  void look_at_waiting_peers();
  // Closes c and takes it off its list.
  void end(HttpConnection& c);
  // Until there is room (nullopt: a connection closes or one may make room, and meanwhile
  // the listening socket tells once that a client waits), or until that time.
  void pause_accepting(std::optional<Clock::time_point> until);
  // The clients that the backlog holds now waited for this.
  void resume_accepting();
  // When accepting resumes.
  Clock::time_point resume_due() const;
  void after_event(HttpConnection& c, bool was_writing);
  // The pass has run long: every request arriving and answer waiting is held up.
  void note_long_pass();
  // Ends the connections past their list's deadline, judged once what arrived for them is read.
  void end_overdue();
  int wait_ms(int max_wait_ms) const;
  void update_date();
  void warn(const std::string& line) const;
  // A warning of the start, which goes to standard error too.
  void warn_at_start(const std::string& line) const;
  ConnectionList* list_of(HttpConnection::State state);

  HttpServerOptions options_;
  ConnectionShared shared_;
  std::string address_;
  uint16_t port_ = 0;
  int listen_fd_ = -1;
  int epoll_fd_ = -1;
  bool stopping_ = false;
  ConnectionLimit limit_;
  int64_t date_second_ = -1;
  std::vector<std::unique_ptr<HttpConnection>> pool_;
  std::vector<HttpConnection*> spare_;   // ready for a new socket
  std::vector<HttpConnection*> closed_;  // closed in this pass; spare after it
  ConnectionList idle_, receiving_, writing_, lingering_;
  AnswerFile answer_file_;
  std::unordered_map<uint32_t, Clock::time_point> refusals_;  // last warning per peer
  std::array<epoll_event, 64> events_{};
};

}  // namespace ostrel::rpc
