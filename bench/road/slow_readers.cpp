/*
 * Holds many connections to one server from a single thread and reads the answer on each at a set
 * pace, so that the server has to keep most of a large answer waiting. The constructor connects
 * and sends the requests; read_heads() and read_until() then repeat step(), which reads what is
 * due, passes it to took() for counting and sleeps in poll. Nothing is read between these calls. A
 * connection that ends before its answer is whole raises an exception through failed().
 */
#include "slow_readers.hpp"

#include <netinet/in.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <string_view>

#include "http_connection.hpp"
#include "tcp_queues.hpp"

namespace road {

namespace {

// How often a peer reads, and the most it reads at once: twice its pace's share, a few KiB at
// least, so that a peer that fell behind catches up within moments and no read is large.
constexpr auto kInterval = std::chrono::milliseconds(125);
constexpr int64_t kLeastMostRead = 4096;

double seconds(SlowReaders::Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

// Each initialiser uses the one before it, so the class must declare pace_, most_read_ and buffer_
// in this order. At 256 KiB/s a read takes at most 2 * 262144 * 125 / 1000 = 65536 bytes; at 16
// KiB/s it comes to 4096, just the floor.
SlowReaders::SlowReaders(const std::string& host, uint16_t port, int count, const std::string& request,
                         int64_t bytes_per_second)
    : server_port_(port),
      pace_(bytes_per_second),
      most_read_(std::max(kLeastMostRead, 2 * pace_ * kInterval.count() / 1000)),
      buffer_(size_t(most_read_)) {
  const auto now = Clock::now();
  for (int i = 0; i < count; ++i) {
    Peer p;
    p.fd = connect_to(host, port);
    sockaddr_in end{};
    socklen_t size = sizeof end;
    // The local port that the kernel chose is what handed() later looks for among the host's
    // connections.
    getsockname(p.fd, reinterpret_cast<sockaddr*>(&end), &size);
    p.port = ntohs(end.sin_port);
    peers_.push_back(p);
    // Spread over the interval, so that the reads come one at a time.
    peers_.back().due = now + kInterval * i / count;
  }
  // Requests go out only once all peers are connected. A send may take just part of the request,
  // hence the inner loop; MSG_NOSIGNAL turns a closed connection into an error here instead of a
  // signal that ends the process.
  for (size_t i = 0; i < peers_.size(); ++i) {
    for (size_t sent = 0; sent < request.size();) {
      const ssize_t n = ::send(peers_[i].fd, request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) failed(i, std::string("could not send its request: ") + std::strerror(errno));
      sent += size_t(n);
    }
  }
}

SlowReaders::~SlowReaders() {
  for (const Peer& p : peers_) ::close(p.fd);
}

// Always throws; callers rely on it not returning. The answer's full size is named only once the
// head has given it.
void SlowReaders::failed(size_t i, const std::string& what) const {
  const Peer& p = peers_[i];
  char when[64] = "";
  if (p.taken > 0) std::snprintf(when, sizeof when, ", %.1f s after its first", seconds(Clock::now() - p.first));
  throw std::runtime_error("slow reader " + std::to_string(i + 1) + " of " + std::to_string(peers_.size()) + " " +
                           what + " when it had taken " + std::to_string(p.taken) + " bytes" +
                           (p.length >= 0 ? " of " + std::to_string(p.head + p.length) : "") + when);
}

// Counts the bytes and, until the blank line has come, gathers them to find the head. Body bytes
// in the same read are already in taken, so an answer is whole at head + length: with the blank
// line found at 146 and a body of 1000, head is 150 and the end is 1150. Later body bytes are
// counted and dropped.
void SlowReaders::took(size_t i, const char* bytes, int64_t n, Clock::time_point now) {
  Peer& p = peers_[i];
  if (p.taken == 0) p.first = now;
  p.taken += n;
  if (p.head > 0) return;
  p.head_text.append(bytes, size_t(n));
  const size_t end = p.head_text.find("\r\n\r\n");
  if (end == std::string::npos) {
    if (p.head_text.size() > 65536) failed(i, "got a head of over 64 KiB");
    return;
  }
  try {
    p.length = int64_t(read_answer_head(std::string_view(p.head_text).substr(0, end)).body_length);
  } catch (const std::runtime_error& e) {
    failed(i, std::string("got ") + e.what());
  }
  p.head = int64_t(end + 4);
  p.head_text.clear();
  p.head_text.shrink_to_fit();
}

void SlowReaders::step(Clock::time_point end) {
  auto now = Clock::now();
  auto next = end;
  for (size_t i = 0; i < peers_.size(); ++i) {
    Peer& p = peers_[i];
    if (now >= p.due) {
      // Before its first byte a peer looks for one read's worth; then it takes what its pace
      // owes it, a read at most.
      const int64_t owed = p.taken == 0 ? most_read_
                                        : int64_t(double(pace_) * seconds(now - p.first)) - p.taken;
      const int64_t left = p.length < 0 ? most_read_ : p.head + p.length - p.taken;  // 0 once whole
      // At 16 KiB/s, 2 s after its first byte a peer is owed 32768 bytes in all: with 30000 taken
      // it reads 2768, with 20000 taken it is held to 4096. A whole answer leaves 0, so recv is
      // not called and a close after it is no failure.
      const int64_t want = std::min({owed, most_read_, left});
      if (want > 0) {
        // Must not block: one peer with nothing queued would hold up all the others. It simply
        // tries again when next due.
        const ssize_t n = ::recv(p.fd, buffer_.data(), size_t(want), MSG_DONTWAIT);
        if (n > 0) {
          took(i, buffer_.data(), n, now);
        } else if (n == 0) {
          failed(i, "saw its connection closed");  // before its answer was whole
        } else if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
          failed(i, std::string("saw its connection ") + (errno == ECONNRESET ? "reset" : std::strerror(errno)));
        }
      }
      // Stepping from the old due time keeps the peers spread out. A pass 300 ms late sets due to
      // now, not to a time 175 ms past, so missed turns do not pile up.
      p.due = std::max(p.due + kInterval, now);
    }
    next = std::min(next, p.due);
  }
  // Between reads, only a reset or a close wakes the wait; a peer whose answer is whole, or
  // whose close has come, is not watched.
  std::vector<pollfd> fds;
  // poll skips a negative descriptor, yet the entry stays, so fds[i] and peers_[i] remain the same
  // peer.
  for (const Peer& p : peers_) fds.push_back({p.closed || whole(p) ? -1 : p.fd, POLLRDHUP, 0});
  now = Clock::now();
  // Rounded up, since a remainder of 0.4 ms cut to 0 would make the loop spin until the next read
  // is due.
  const int wait = next > now ? int(std::chrono::ceil<std::chrono::milliseconds>(next - now).count()) : 0;
  if (::poll(fds.data(), fds.size(), wait) <= 0) return;
  for (size_t i = 0; i < fds.size(); ++i) {
    Peer& p = peers_[i];
    if (fds[i].revents & POLLERR) {
      int error = 0;
      socklen_t size = sizeof error;
      getsockopt(p.fd, SOL_SOCKET, SO_ERROR, &error, &size);
      failed(i, std::string("saw its connection ") + (error == ECONNRESET ? "reset" : std::strerror(error)));
    }
    if (fds[i].revents & (POLLRDHUP | POLLHUP)) {
      // The server closed its side: what the kernel holds is all that will come.
      int queued = 0;
      // With 1150 bytes expected and 900 taken, 250 queued is enough and 200 is a failure. If the
      // head has not come yet, the later recv that returns 0 reports the close. Setting closed
      // stops poll from waking at once on every pass.
      ioctl(p.fd, FIONREAD, &queued);
      if (p.length >= 0 && p.taken + queued < p.head + p.length) failed(i, "saw its connection closed");
      p.closed = true;
    }
  }
}

// Peers whose heads have come go on reading their bodies at their pace while the rest are awaited.
void SlowReaders::read_heads(std::chrono::milliseconds timeout) {
  const auto end = Clock::now() + timeout;
  auto all_heads = [&] { return std::all_of(peers_.begin(), peers_.end(), [](const Peer& p) { return p.head > 0; }); };
  while (!all_heads()) {
    if (Clock::now() >= end) {
      const auto waiting = std::count_if(peers_.begin(), peers_.end(), [](const Peer& p) { return p.head == 0; });
      throw std::runtime_error(std::to_string(waiting) + " of " + std::to_string(peers_.size()) +
                               " slow readers got no head of an answer within " +
                               std::to_string(timeout.count() / 1000) + " s");
    }
    step(end);
  }
}

void SlowReaders::read_until(Clock::time_point end) {
  while (Clock::now() < end) step(end);
}

int64_t SlowReaders::taken() const {
  int64_t sum = 0;
  for (const Peer& p : peers_) sum += p.taken;
  return sum;
}

// Bytes that the server has given to the kernel: those taken, those waiting unread at the peer's
// end and those still queued at the server's end. The server's end is found only when it runs on
// this host.
int64_t SlowReaders::handed() const {
  const std::vector<TcpQueues> connections = tcp_queues();
  int64_t sum = 0;
  for (const Peer& p : peers_) {
    sum += p.taken;
    for (const TcpQueues& c : connections) {
      if (c.local_port == p.port && c.remote_port == server_port_) sum += c.received;
      if (c.local_port == server_port_ && c.remote_port == p.port) sum += c.to_send;
    }
  }
  return sum;
}

// Call it after read_heads(), when each length is known. Without peers it gives -1.
int64_t SlowReaders::shortest_answer() const {
  int64_t least = -1;
  for (const Peer& p : peers_) least = least < 0 ? p.length : std::min(least, p.length);
  return least;
}

// The worst ratio of bytes taken to bytes asked for since the first byte, at most 1: after 10 s at
// 16 KiB/s, 147456 of 163840 gives 0.9. Peers without a byte are left out. Ask while answers are
// still coming, as a finished peer's ratio keeps falling.
double SlowReaders::least_pace_kept() const {
  const auto now = Clock::now();
  double least = 1;
  for (const Peer& p : peers_) {
    const double asked = double(pace_) * seconds(now - p.first);
    if (p.taken > 0 && asked > double(p.taken)) least = std::min(least, double(p.taken) / asked);
  }
  return least;
}

}  // namespace road
