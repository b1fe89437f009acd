#include "ostrel/rpc/rpc_http_server.hpp"

#include <arpa/inet.h>
#include <malloc.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <iostream>

#include <fmt/format.h>

#include "ostrel/core/error.hpp"
#include "ostrel/core/node_name.hpp"

namespace ostrel::rpc {

namespace {

// Files that the process keeps for itself beside its connections (logs, reports).
constexpr rlim_t kSpareFiles = 64;
constexpr auto kLingerTime = std::chrono::seconds(2);
// Warnings of a refused peer come at most this often.
constexpr auto kWarningInterval = std::chrono::minutes(1);
constexpr size_t kRefusalsKept = 4096;
constexpr auto kAcceptRetry = std::chrono::milliseconds(100);
constexpr int kAcceptsPerPass = 64;
// A peer whose answer waits and that has taken nothing for this long has stopped: only such
// peers are reset to make room in the answer file. A reader that pauses between reads, or whose
// kernel tells of what it took a segment at a time, takes something well within it.
constexpr auto kStoppedAfter = std::chrono::seconds(10);

// The first IPv4 address that the name resolves to, in network byte order.
in_addr resolve_ipv4(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc != 0 || !found) {
    throw OSError("cannot resolve " + host + " to an IPv4 address: " + gai_strerror(rc));
  }
  in_addr a = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return a;
}

OSError socket_error(const std::string& what) { return OSError(what + ": " + std::strerror(errno)); }

std::string address_text(in_addr a) {
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &a, text, sizeof text);
  return text;
}

double seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Raises the process's file limit toward what connections need; answers what they may use.
size_t connections_allowed(unsigned wanted) {
  rlimit files{};
  if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY) return wanted;
  rlim_t needed = rlim_t(wanted) + kSpareFiles;
  if (files.rlim_cur < needed) {
    rlimit raised = files;
    raised.rlim_cur = files.rlim_max == RLIM_INFINITY ? needed : std::min(needed, files.rlim_max);
    if (setrlimit(RLIMIT_NOFILE, &raised) == 0) files = raised;
  }
  rlim_t usable = files.rlim_cur > 2 * kSpareFiles ? files.rlim_cur - kSpareFiles : files.rlim_cur / 2;
  return size_t(std::max<rlim_t>(1, std::min<rlim_t>(wanted, usable)));
}

// The options with the settings in place of what they leave unset.
HttpServerOptions with_settings(HttpServerOptions options) {
  if (!options.peers) options.peers = PeerAllowList::from_environment();
  if (!options.limits) options.limits = HttpLimits::from_environment();
  return options;
}

}  // namespace

void RpcHttpServer::warn(const std::string& line) const {
  if (options_.warn) {
    options_.warn(line);
  } else {
    std::cerr << "WARNING " << line << std::endl;
  }
}

RpcHttpServer::RpcHttpServer(HttpServerOptions options)
    : options_(with_settings(std::move(options))),
      limit_(connections_allowed(options_.connection_limit)),
      answer_file_(options_.limits->answer_disk_dir, options_.limits->answer_disk_budget) {
  const HttpLimits& limits = *options_.limits;
  // A write that fails, to a peer gone or past the file-size limit, fails; the process goes on.
  for (int sig : {SIGPIPE, SIGXFSZ}) {
    struct sigaction was {};
    if (sigaction(sig, nullptr, &was) == 0 && was.sa_handler == SIG_DFL) signal(sig, SIG_IGN);
  }
  std::string host = options_.host.empty() ? node_name() : options_.host;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr = resolve_ipv4(host);
  addr.sin_port = htons(options_.port);

  listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (listen_fd_ < 0) throw socket_error("socket");
  int on = 1;
  setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
  try {
    if (bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
      throw socket_error("cannot bind " + host + ":" + std::to_string(options_.port));
    }
    if (listen(listen_fd_, SOMAXCONN) != 0) throw socket_error("listen");
    epoll_event listening{};
    listening.events = EPOLLIN;
    listening.data.ptr = nullptr;
    if (epoll_fd_ < 0 || epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, listen_fd_, &listening) != 0) {
      throw socket_error("epoll");
    }
    epoll_event watched{};
    watched.events = EPOLLIN;
    watched.data.ptr = &options_.on_watch;
    if (options_.watch_fd >= 0 && options_.on_watch &&
        epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, options_.watch_fd, &watched) != 0) {
      throw socket_error("epoll");
    }
  } catch (...) {
    ::close(listen_fd_);
    if (epoll_fd_ >= 0) ::close(epoll_fd_);
    throw;
  }
  socklen_t len = sizeof addr;
  getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  address_ = address_text(addr.sin_addr);

  idle_.timeout = kIdleTimeout;
  receiving_.timeout = limits.request_deadline;
  writing_.timeout = limits.request_deadline;
  lingering_.timeout = kLingerTime;
  shared_.handler = std::move(options_.handler);
  shared_.warn = [this](const std::string& line) { warn(line); };
  shared_.note_long_pass = [this] {
    for (ConnectionList* list : {&receiving_, &writing_}) {
      for (HttpConnection* c = list->front; c; c = c->next) c->note_held_up();
      list->sort();
    }
  };
  shared_.answer_file = &answer_file_;
  shared_.max_head = kMaxHeadBytes;
  shared_.max_body = kMaxBodyBytes;
  shared_.body_budget = limits.body_budget;
  shared_.answer_budget = limits.answer_budget;
  shared_.now = Clock::now();
  update_date();
  if (answer_file_.dir().empty()) {
    warn_at_start("Answers past the answer budget have no folder to wait in: " + limits.why_no_answer_disk_dir +
                  " cannot hold them, and no setting names another (" + kAnswerDiskDirVariable +
                  "); past the budget, the peer of the largest answer is reset");
  } else if (AnswerFile::held_in_memory(answer_file_.dir())) {
    warn_at_start("Answers past the answer budget wait in " + answer_file_.dir() +
                  ", a file system held in memory: there they take memory as they would in the server");
  }
}

void RpcHttpServer::warn_at_start(const std::string& line) const {
  warn(line);
  if (options_.warn) std::cerr << "WARNING " << line << std::endl;
}

RpcHttpServer::~RpcHttpServer() {
  pool_.clear();  // closes every connection
  ::close(listen_fd_);
  ::close(epoll_fd_);
}

void RpcHttpServer::update_date() {
  static constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                            "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  time_t now = time(nullptr);
  if (now == date_second_) return;
  date_second_ = now;
  tm t{};
  gmtime_r(&now, &t);
  char text[64];
  int n = std::snprintf(text, sizeof text, "Date: %s, %02d %s %04d %02d:%02d:%02d GMT\r\n", kDays[t.tm_wday],
                        t.tm_mday, kMonths[t.tm_mon], t.tm_year + 1900, t.tm_hour, t.tm_min, t.tm_sec);
  shared_.date.assign(text, size_t(std::max(n, 0)));
}

ConnectionList* RpcHttpServer::list_of(HttpConnection::State state) {
  switch (state) {
    case HttpConnection::State::Idle:
      return &idle_;
    case HttpConnection::State::Receiving:
      return &receiving_;
    case HttpConnection::State::Writing:
      return &writing_;
    case HttpConnection::State::Lingering:
      return &lingering_;
    case HttpConnection::State::Closed:
      break;
  }
  return nullptr;
}

void RpcHttpServer::run_once(int max_wait_ms) {
  int n = epoll_wait(epoll_fd_, events_.data(), int(events_.size()), wait_ms(max_wait_ms));
  if (n < 0 && errno != EINTR) throw socket_error("epoll_wait");
  shared_.now = shared_.pass_began = Clock::now();
  update_date();
  for (int i = 0; i < n; ++i) {
    if (events_[size_t(i)].data.ptr == &options_.on_watch) options_.on_watch();
  }
  for (int i = 0; i < n; ++i) {
    void* tag = events_[size_t(i)].data.ptr;
    if (tag == &options_.on_watch) continue;
    auto* c = static_cast<HttpConnection*>(tag);
    if (!c) {
      // Paused, the listening socket tells only that a client waits for room.
      if (limit_.accepting()) {
        accept_connections();
      } else {
        limit_.client_waits(shared_.now);
        warn_at_limit();
      }
      continue;
    }
    HttpConnection::State state = c->state();
    if (state == HttpConnection::State::Closed) continue;  // ended earlier in this pass
    bool writing = state == HttpConnection::State::Writing;
    if (writing) {
      c->on_writable();
    } else {
      c->on_readable();
    }
    after_event(*c, writing);
  }
  note_long_pass();
  end_overdue();
  if (!limit_.accepting() && shared_.now >= resume_due()) {
    // Those waiting, at once: the clients that the backlog holds now waited for this.
    resume_accepting();
    accept_connections();
  }
  spare_.insert(spare_.end(), closed_.begin(), closed_.end());
  closed_.clear();
  if (options_.between_requests) options_.between_requests();
}

void RpcHttpServer::serve_forever() {
  stopping_ = false;
  while (!stopping_) run_once();
}

int RpcHttpServer::wait_ms(int max_wait_ms) const {
  auto now = Clock::now();
  auto wake = now + std::chrono::milliseconds(max_wait_ms);
  for (const ConnectionList* list : {&idle_, &receiving_, &writing_, &lingering_}) {
    if (list->front) wake = std::min(wake, list->front->counts_from() + list->timeout);
  }
  if (!limit_.accepting()) wake = std::min(wake, resume_due());
  if (wake <= now) return 0;
  // Rounded up, so that a deadline is past when the wait ends.
  auto ms = std::chrono::ceil<std::chrono::milliseconds>(wake - now).count();
  return int(std::min<int64_t>(ms, max_wait_ms));
}

void RpcHttpServer::after_event(HttpConnection& c, bool was_writing) {
  if (!c.take_moved()) return;
  if (c.list) c.list->remove(c);
  if (c.state() == HttpConnection::State::Closed) {
    // Its socket is closed, which took it out of the epoll set.
    limit_.closed();
    closed_.push_back(&c);
    return;
  }
  list_of(c.state())->add(c);
  bool writing = c.state() == HttpConnection::State::Writing;
  if (writing != was_writing) {
    epoll_event ev{};
    ev.events = writing ? EPOLLOUT : EPOLLIN;
    ev.data.ptr = &c;
    if (epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, c.fd(), &ev) != 0) return end(c);
  }
  if (writing && shared_.answer_bytes > shared_.answer_budget) move_answers();
}

void RpcHttpServer::note_long_pass() {
  shared_.now = Clock::now();
  if (shared_.now - shared_.pass_began >= kLongPass) shared_.note_long_pass();
}

void RpcHttpServer::end_overdue() {
  auto overdue = [this](const HttpConnection& c) { return c.counts_from() + c.list->timeout <= shared_.now; };
  for (ConnectionList* list : {&idle_, &receiving_, &writing_, &lingering_}) {
    while (list->front && overdue(*list->front)) {
      HttpConnection& c = *list->front;
      if (list == &writing_) {
        // A peer that took more of its answer since the last look has its time anew; another's
        // answer is given up on, and ends at once with what the kernel holds of it.
        if (!c.restart_if_peer_took_more()) {
          warn(fmt::format("An answer waited past the request deadline of {:g} s: {}", seconds(list->timeout),
                           c.closing(c.took_nothing(), c.untaken())));
          c.abort();
        }
        after_event(c, true);
        continue;
      } else if (list != &lingering_) {
        // What arrived while the loop was busy (a long request) is read before the peer is
        // judged: a request found whole is answered, and the first bytes of one count from now.
        c.on_readable();
        after_event(c, false);
        if (c.list != list || !overdue(c)) continue;
      }
      end(c);
    }
  }
}

void RpcHttpServer::move_answers() {
  bool freed = false;
  std::string why, refused;
  while (shared_.answer_bytes > shared_.answer_budget) {
    HttpConnection* largest = writing_.front;
    for (HttpConnection* c = largest; c; c = c->next) {
      if (c->answer_in_memory() > largest->answer_in_memory()) largest = c;
    }
    if (!largest || largest->answer_in_memory() == 0) break;  // what memory holds is not an answer's
    freed = true;
    if (largest->move_answer_to_file(why)) continue;
    refused = why;
    std::string because;
    HttpConnection& shed = reset_for_room(*largest, because);
    warn(fmt::format("Answers held exceed the answer budget of {} bytes: {}", shared_.answer_budget,
                     shed.closing(because, shed.untaken())));
    shed.abort();
    after_event(shed, true);
  }
  if (!refused.empty() && !answer_file_.dir().empty()) {
    warn("Answers past the answer budget cannot wait in " + answer_file_.dir() + ": " + refused);
  }
  // What the answers held goes back to the system, not only to the heap.
  if (freed) malloc_trim(0);
  shared_.now = Clock::now();
}

HttpConnection& RpcHttpServer::reset_for_room(HttpConnection& mover, std::string& because) {
  const uint64_t need = AnswerFile::in_pages(mover.answer_left());
  if (answer_file_.dir().empty()) {
    because = " for an answer past the budget, which no folder can hold";
    return mover;
  }
  if (answer_file_.fits(need)) {
    because = " for an answer that could not be written there";
    return mover;
  }
  const uint64_t capacity = answer_file_.capacity();
  if (need > capacity) {
    because = " for an answer larger than the disk may hold";
    return mover;
  }
  look_at_waiting_peers();
  uint64_t read = 0;  // held on file by peers that read
  HttpConnection* stopped = nullptr;  // of the others, the one stopped longest
  for (HttpConnection* c = writing_.front; c; c = c->next) {
    if (c == &mover || !c->answer_on_file()) continue;
    if (shared_.now - c->took_nothing_since() < kStoppedAfter) {
      read += c->answer_on_file_bytes();
    } else if (!stopped || c->took_nothing_since() < stopped->took_nothing_since()) {
      stopped = c;
    }
  }
  if (stopped && need <= capacity - std::min(read, capacity)) {
    because = stopped->took_nothing() + fmt::format(", to make room for an answer of {} bytes", mover.answer_left());
    return *stopped;
  }
  because = fmt::format(" for an answer that the disk cannot hold now: answers that peers read hold {} of its {} bytes",
                        read, capacity);
  return mover;
}

void RpcHttpServer::look_at_waiting_peers() {
  for (HttpConnection* c = writing_.front; c; c = c->next) {
    c->restart_if_peer_took_more();
    c->take_moved();
  }
  writing_.sort();
}

void RpcHttpServer::end(HttpConnection& c) {
  c.close();
  after_event(c, false);  // a closed connection is out of the epoll set whatever it watched
}

void RpcHttpServer::pause_accepting(std::optional<Clock::time_point> until) {
  epoll_event ev{};
  ev.events = until ? 0 : EPOLLIN | EPOLLONESHOT;
  ev.data.ptr = nullptr;
  epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, listen_fd_, &ev);
  limit_.pause(until);
}

void RpcHttpServer::resume_accepting() {
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.ptr = nullptr;
  epoll_ctl(epoll_fd_, EPOLL_CTL_MOD, listen_fd_, &ev);
  limit_.resume(limit_.client_waiting() ? clients_waiting() : 0);
}

Clock::time_point RpcHttpServer::resume_due() const {
  HttpConnection* c = limit_.full() && limit_.client_waiting() ? room_candidate() : nullptr;
  return limit_.resume_due(c ? std::optional(room_due(*c)) : std::nullopt);
}

Clock::time_point RpcHttpServer::room_due(const HttpConnection& c) const {
  return limit_.room_due(c.counts_from(), c.kept_at_room_check);
}

HttpConnection* RpcHttpServer::room_candidate() const {
  // The list runs from the one idle longest; of those not kept at a room check, the first is due first.
  HttpConnection* c = idle_.front;
  HttpConnection* not_kept = c;
  while (not_kept && not_kept->kept_at_room_check) not_kept = not_kept->next;
  return not_kept && room_due(*not_kept) < room_due(*c) ? not_kept : c;
}

unsigned RpcHttpServer::clients_waiting() const {
  // Of a listening socket, the kernel tells the length of its backlog as its unacknowledged count.
  tcp_info info{};
  socklen_t len = sizeof info;
  return getsockopt(listen_fd_, IPPROTO_TCP, TCP_INFO, &info, &len) != 0 ? 1 : info.tcpi_unacked;
}

HttpConnection* RpcHttpServer::idle_for_room() {
  while (HttpConnection* c = room_candidate()) {
    if (room_due(*c) > shared_.now) return nullptr;
    c->on_readable();
    if (!c->moved()) return c;
    // A request that arrived meanwhile is served, and its connection is kept: idle anew at the
    // back, it makes room only once idle as long as any.
    size_t was_open = limit_.open();
    after_event(*c, false);
    if (limit_.open() < was_open) return nullptr;
    if (c->state() == HttpConnection::State::Idle) c->kept_at_room_check = true;
  }
  return nullptr;
}

void RpcHttpServer::warn_at_limit() {
  if (std::optional<std::string> line = limit_.warning(shared_.now)) warn(*line);
}

void RpcHttpServer::accept_connections() {
  for (int i = 0; i < kAcceptsPerPass; ++i) {
    // At the limit a new client is taken only when a connection found idle makes room for it;
    // until then it waits in the kernel's backlog.
    HttpConnection* room = limit_.full() ? idle_for_room() : nullptr;
    if (limit_.full() && !room) {
      if (clients_waiting() == 0) limit_.none_waits();
      return pause_accepting(std::nullopt);
    }
    sockaddr_in peer{};
    socklen_t len = sizeof peer;
    int fd = accept4(listen_fd_, reinterpret_cast<sockaddr*>(&peer), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // The kernel fails an accept for lack of files before it looks at the backlog: a client
      // waits only when the backlog holds one.
      bool no_files = errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM;
      if (!no_files || clients_waiting() == 0) return limit_.none_waits();
      limit_.client_waits(shared_.now);
      if (!room) room = idle_for_room();
      if (room) {
        end(*room);
        limit_.room_made();
        continue;
      }
      return pause_accepting(shared_.now + kAcceptRetry);
    }
    if (refused_peer(peer)) {
      limit_.taken(room, false);
      ::close(fd);  // before anything is read
      continue;
    }
    if (room) {
      warn_at_limit();
      end(*room);
    }
    limit_.taken(room, true);
    admit(fd, peer);
  }
}

bool RpcHttpServer::refused_peer(const sockaddr_in& peer) {
  uint32_t address = ntohl(peer.sin_addr.s_addr);
  if (peer.sin_family == AF_INET && options_.peers->allows(address)) return false;
  // One warning a minute per peer, however often it tries; and no more peers remembered
  // than kRefusalsKept, whose warnings come first.
  auto known = refusals_.find(address);
  if (known != refusals_.end() && shared_.now - known->second < kWarningInterval) return true;
  if (known == refusals_.end() && refusals_.size() >= kRefusalsKept) {
    std::erase_if(refusals_, [&](const auto& r) { return shared_.now - r.second >= kWarningInterval; });
    if (refusals_.size() >= kRefusalsKept) return true;
  }
  refusals_[address] = shared_.now;
  warn("Refused connection from peer " + address_text(peer.sin_addr) + ": not an allowed peer");
  return true;
}

void RpcHttpServer::admit(int fd, const sockaddr_in& peer) {
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  HttpConnection* c;
  if (spare_.empty()) {
    c = pool_.emplace_back(std::make_unique<HttpConnection>(shared_)).get();
  } else {
    c = spare_.back();
    spare_.pop_back();
  }
  c->open(fd, peer);
  epoll_event ev{};
  ev.events = EPOLLIN;
  ev.data.ptr = c;
  if (epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev) != 0) {
    c->close();
    c->take_moved();
    closed_.push_back(c);
    return;
  }
  limit_.opened();
  c->take_moved();
  idle_.add(*c);
}

}  // namespace ostrel::rpc
