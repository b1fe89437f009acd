#include "ostrel/rpc/http_connection.hpp"

#include <arpa/inet.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <optional>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace ostrel::rpc {

namespace {

constexpr HttpStatus kOk{200, "OK"};
constexpr HttpStatus kNotFound{404, "Not Found"};
constexpr HttpStatus kMethodNotAllowed{405, "Method Not Allowed"};
constexpr HttpStatus kInternalServerError{500, "Internal Server Error"};
constexpr HttpStatus kServiceUnavailable{503, "Service Unavailable"};

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
// Room in front of an answer for its head, which is written once the body's length is known.
constexpr size_t kHeadRoom = 256;
constexpr size_t kReadRoom = 16 * 1024;
constexpr size_t kMaxReadRoom = 1 << 20;
constexpr int kReadsPerPass = 8;
constexpr int kWritesPerPass = 8;
// What the window of an answer sent from the file holds at most: several sends' worth where
// the socket takes little at a time, one large send's where it takes much.
constexpr size_t kFileWindow = 64 * 1024;
// Buffers above these sizes are given back once their request is done.
constexpr size_t kKeptInput = 64 * 1024;
constexpr size_t kKeptOutput = 1 << 20;

// What the kernel tells of fd's connection; nullopt when it cannot be asked.
std::optional<tcp_info> tcp_info_of(int fd) {
  tcp_info info{};
  socklen_t len = sizeof info;
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return std::nullopt;
  return info;
}

// An answer's head, written into a fixed array.
class Head {
 public:
  void add(std::string_view s) {
    std::memcpy(text_ + size_, s.data(), s.size());
    size_ += s.size();
  }
  void add(uint64_t n) {
    size_ = size_t(std::to_chars(text_ + size_, text_ + sizeof text_, n).ptr - text_);
  }
  std::string_view text() const { return {text_, size_}; }

 private:
  char text_[kHeadRoom];
  size_t size_ = 0;
};

}  // namespace

void ConnectionList::add(HttpConnection& c) {
  HttpConnection* before = back;
  while (before && c.counts_from() < before->counts_from()) before = before->prev;
  c.list = this;
  c.prev = before;
  c.next = before ? before->next : front;
  (c.prev ? c.prev->next : front) = &c;
  (c.next ? c.next->prev : back) = &c;
}

void ConnectionList::remove(HttpConnection& c) {
  (c.prev ? c.prev->next : front) = c.next;
  (c.next ? c.next->prev : back) = c.prev;
  c.prev = c.next = nullptr;
  c.list = nullptr;
}

void ConnectionList::sort() {
  std::vector<HttpConnection*> all;
  for (HttpConnection* c = front; c; c = c->next) all.push_back(c);
  std::stable_sort(all.begin(), all.end(),
                   [](HttpConnection* a, HttpConnection* b) { return a->counts_from() < b->counts_from(); });
  front = back = nullptr;
  for (HttpConnection* c : all) {
    c->prev = back;
    c->next = nullptr;
    (back ? back->next : front) = c;
    back = c;
  }
}

std::string HttpConnection::peer() const {
  char text[INET_ADDRSTRLEN] = "";
  inet_ntop(AF_INET, &peer_.sin_addr, text, sizeof text);
  return fmt::format("{}:{}", text, ntohs(peer_.sin_port));
}

std::string HttpConnection::closing(std::string_view why, uint64_t dropping) const {
  return fmt::format("closed the connection of peer {}{}, dropping {} bytes of its answer", peer(), why, dropping);
}

std::string HttpConnection::took_nothing() const {
  return fmt::format(", which took nothing for {:.1f} s",
                     std::chrono::duration<double>(shared_.now - took_nothing_since()).count());
}

uint64_t HttpConnection::untaken() const {
  uint64_t taken = taken_;
  if (std::optional<tcp_info> info = tcp_info_of(fd_)) taken = std::max<uint64_t>(taken, info->tcpi_bytes_acked);
  return answer_.left() + (handed_ - std::min(taken, handed_));
}

void HttpConnection::open(int fd, const sockaddr_in& peer) {
  fd_ = fd;
  peer_ = peer;
  reader_ = HttpRequestReader(shared_.max_head, shared_.max_body);
  in_.clear();
  drop_answer();
  handed_ = taken_ = 0;
  keep_alive_ = true;
  become(State::Idle);
}

void HttpConnection::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  hold(0);
  drop_answer();
  in_.clear();
  in_.release_above(kKeptInput);
  if (state_ != State::Closed) become(State::Closed);
}

void HttpConnection::abort() {
  // With a linger time of zero, closing sends a reset and drops the socket's queue.
  struct linger at_once{1, 0};
  if (fd_ >= 0) setsockopt(fd_, SOL_SOCKET, SO_LINGER, &at_once, sizeof at_once);
  close();
}

void HttpConnection::become(State state) {
  state_ = state;
  counts_from_ = shared_.now;
  held_up_.restart(shared_.now);
  moved_ = true;
  kept_at_room_check = false;
}

bool HttpConnection::hold(size_t bytes) {
  shared_.body_bytes = shared_.body_bytes - held_ + bytes;
  held_ = bytes;
  return bytes == 0 || shared_.body_bytes <= shared_.body_budget;
}

void HttpConnection::hold_answer(size_t bytes) {
  shared_.answer_bytes = shared_.answer_bytes - answer_held_ + bytes;
  answer_held_ = bytes;
}

size_t HttpConnection::read_room() const {
  const HttpRequestHead& head = reader_.head();
  if (state_ == State::Receiving && !head.chunked && head.content_length > 0) {
    // Toward the rest of a body of known length, a megabyte at a time at most.
    return size_t(std::clamp<uint64_t>(head.content_length, kReadRoom, kMaxReadRoom));
  }
  return kReadRoom;
}

void HttpConnection::on_readable() {
  if (state_ == State::Lingering) return drain();
  // A bounded share per pass, so that one busy peer cannot hold up the others.
  for (int reads = 0; reads < kReadsPerPass; ++reads) {
    size_t room = read_room();
    ssize_t n = ::recv(fd_, in_.tail(room), room, 0);
    if (n < 0 && errno == EINTR) continue;
    if (held_up_.pending()) {
      held_up_.judge(n >= ssize_t(kReadRoom), shared_.now);
      moved_ = true;
    }
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) {
      // The peer has stopped sending: a request cut short can never be completed.
      return close();
    }
    in_.commit(size_t(n));
    serve();
    if (state_ != State::Idle && state_ != State::Receiving) return;
    if (size_t(n) < room) return;
  }
}

void HttpConnection::on_writable() {
  flush();
  // Requests that arrived behind the answer are served now that it is gone.
  if (state_ == State::Idle || state_ == State::Receiving) serve();
}

void HttpConnection::serve() {
  for (;;) {
    switch (reader_.advance(in_)) {
      case HttpRequestReader::Step::NeedMore:
        // Blank lines between requests leave an idle spell as it is.
        if (reader_.between_requests(in_)) {
          if (state_ == State::Receiving) become(State::Idle);
          hold(0);
          return;
        }
        if (state_ == State::Idle) become(State::Receiving);
        if (!hold(in_.size())) refuse(kServiceUnavailable);
        return;
      case HttpRequestReader::Step::Head:
        if (!route()) return;
        break;
      case HttpRequestReader::Step::Body:
        answer();
        if (state_ != State::Idle && state_ != State::Receiving) return;
        break;
      case HttpRequestReader::Step::Failed:
        return refuse(reader_.failure());
    }
  }
}

bool HttpConnection::route() {
  const HttpRequestHead& head = reader_.head();
  keep_alive_ = head.keep_alive;
  http10_ = head.http10;
  if (head.target != kRpcPath) {
    refuse(kNotFound);
  } else if (head.method != "POST") {
    refuse(kMethodNotAllowed, true);
  } else if (!head.chunked && head.content_length > shared_.max_body) {
    refuse(kContentTooLarge);
  } else if (!head.chunked && shared_.body_bytes - held_ + head.content_length > shared_.body_budget) {
    refuse(kServiceUnavailable);
  } else {
    if (head.expect_continue && !reader_.body_started(in_)) {
      // Best effort: a client that does not get it sends its body after a wait.
      ssize_t n = ::send(fd_, kContinue.data(), kContinue.size(), MSG_NOSIGNAL);
      if (n > 0) handed_ += uint64_t(n);
    }
    return true;
  }
  return false;
}

void HttpConnection::start_head(HttpStatus status, size_t body_size, bool allow_post) {
  Head head;
  head.add("HTTP/1.1 ");
  head.add(status.code);
  head.add(" ");
  head.add(status.reason);
  head.add("\r\n");
  head.add(shared_.date);
  head.add(status.code == 200 ? "Content-Type: text/xml\r\n" : "Content-Type: text/plain\r\n");
  head.add("Content-Length: ");
  head.add(body_size);
  head.add("\r\n");
  if (allow_post) head.add("Allow: POST\r\n");
  if (!keep_alive_) {
    head.add("Connection: close\r\n");
  } else if (http10_) {
    head.add("Connection: keep-alive\r\n");
  }
  head.add("\r\n");
  // The head goes right in front of the body, in the room left for it.
  std::string_view text = head.text();
  answer_.sent = kHeadRoom - text.size();
  std::memcpy(answer_.text.data() + answer_.sent, text.data(), text.size());
}

void HttpConnection::answer() {
  std::span<char> body = reader_.body(in_);
  answer_.text.assign(kHeadRoom, ' ');
  try {
    shared_.handler(body, answer_.text);
  } catch (const std::exception& e) {
    // The handler answers every failure itself; this is lack of memory or worse.
    shared_.warn(std::string("Request failed: ") + e.what());
    return refuse(kInternalServerError);
  }
  // A long request leaves the pass's clock behind; what follows is timed from its end. It held up
  // every other connection that waits: the server notes that, and sorts its lists again, now.
  shared_.now = Clock::now();
  if (shared_.now - shared_.pass_began >= kLongPass && shared_.note_long_pass) shared_.note_long_pass();
  start_head(kOk, answer_.text.size() - kHeadRoom);
  reader_.finish(in_);
  hold(reader_.between_requests(in_) ? 0 : in_.size());
  flush();
}

void HttpConnection::refuse(HttpStatus status, bool allow_post) {
  keep_alive_ = false;
  hold(0);
  answer_.text.assign(kHeadRoom, ' ');
  answer_.text += status.reason;
  start_head(status, answer_.text.size() - kHeadRoom, allow_post);
  // HEAD: the head as for any other method, its Content-Length included, and no body.
  if (reader_.head().head_method) answer_.text.resize(kHeadRoom);
  flush();
}

ssize_t HttpConnection::send_more(bool& full, bool& read_failed) {
  std::string_view rest(answer_.text.data() + answer_.sent, size_t(answer_.left()));
  if (answer_on_file()) {
    Answer& a = answer_;
    if (a.window_at == a.window_end) {
      if (!a.window) a.window = std::make_unique_for_overwrite<char[]>(kFileWindow);
      a.window_at = 0;
      a.window_end = shared_.answer_file->read(a.region, a.sent, a.window.get(), kFileWindow);
      read_failed = a.window_end == 0;
      if (read_failed) return -1;
    }
    rest = {a.window.get() + a.window_at, a.window_end - a.window_at};
  }
  ssize_t n = ::send(fd_, rest.data(), rest.size(), MSG_NOSIGNAL);
  full = n >= 0 && size_t(n) < rest.size();
  if (n > 0 && answer_on_file()) answer_.window_at += size_t(n);
  return n;
}

void HttpConnection::flush() {
  // A bounded share per pass, as for reading: a peer that takes an answer as fast as it is sent
  // waits its turn beside the others.
  for (int writes = 0; answer_.left() > 0; ++writes) {
    if (writes == kWritesPerPass) return wait_for_peer();
    bool full = false, read_failed = false;
    ssize_t n = send_more(full, read_failed);
    if (n < 0 && !read_failed && errno == EINTR) continue;
    if (n < 0 && !read_failed && (errno == EAGAIN || errno == EWOULDBLOCK)) return wait_for_peer();
    if (n <= 0) {
      // Closed, the kernel still delivers what it holds; reset by the peer, it drops that.
      std::string cause = std::strerror(errno);
      if (read_failed) {
        shared_.warn(fmt::format("An answer waiting in {} could not be read ({}): {}", shared_.answer_file->dir(),
                                 cause, closing("", answer_.left())));
      } else {
        shared_.warn("An answer could not be sent: " + closing(", which ended it (" + cause + ")", untaken()));
      }
      return close();
    }
    answer_.sent += uint64_t(n);
    handed_ += uint64_t(n);
    if (full) return wait_for_peer();  // the next send would take nothing
  }
  drop_answer();
  if (!keep_alive_) return linger();
  in_.release_above(kKeptInput);
  // A new idle spell, or the next request, which began to arrive behind this one.
  become(reader_.between_requests(in_) ? State::Idle : State::Receiving);
}

void HttpConnection::wait_for_peer() {
  // While the peer takes its time, memory holds the whole answer, unless it waits on file.
  hold_answer(answer_.in_memory());
  in_.release_above(kKeptInput);
  // Its deadline counts from the last bytes the peer took: the kernel reports room only once
  // much of its queue has drained, so the kernel is asked what the peer took.
  if (!restart_if_peer_took_more() && state_ != State::Writing) become(State::Writing);
}

bool HttpConnection::restart_if_peer_took_more() {
  std::optional<tcp_info> info = tcp_info_of(fd_);
  // What the kernel has sent and had acknowledged: what left its queue for the peer.
  if (!info || info->tcpi_bytes_acked <= taken_) return false;
  taken_ = info->tcpi_bytes_acked;
  // While the kernel still holds bytes for the peer, it sends more as soon as the peer takes
  // some: its last send tells when that was, however long ago the server looked. A peer that
  // has taken all it was given waits for the server.
  Clock::time_point took = shared_.now - std::chrono::milliseconds(info->tcpi_last_data_sent);
  Clock::time_point before = counts_from_;
  bool was_writing = state_ == State::Writing;
  become(State::Writing);
  if (was_writing && taken_ < handed_) {
    counts_from_ = std::clamp(took, before, shared_.now);
    held_up_.restart(counts_from_);
  }
  return true;
}

bool HttpConnection::move_answer_to_file(std::string& why) {
  std::string_view rest(answer_.text.data() + answer_.sent, size_t(answer_.left()));
  std::optional<AnswerFile::Region> region = shared_.answer_file->store(rest, why);
  if (!region) return false;
  answer_.region = *region;
  answer_.sent = 0;
  answer_.window_at = answer_.window_end = 0;
  std::string().swap(answer_.text);
  hold_answer(0);
  return true;
}

void HttpConnection::drop_answer() {
  hold_answer(0);
  if (answer_.region.size > 0) shared_.answer_file->release(answer_.region);
  answer_.region = {};
  answer_.sent = 0;
  answer_.window.reset();
  answer_.window_at = answer_.window_end = 0;
  answer_.text.clear();
  if (answer_.text.capacity() > kKeptOutput) std::string().swap(answer_.text);
}

void HttpConnection::linger() {
  // The peer reads the answer before the close, however much it is still sending.
  ::shutdown(fd_, SHUT_WR);
  in_.clear();
  in_.release_above(kKeptInput);
  hold(0);
  become(State::Lingering);
  drain();
}

void HttpConnection::drain() {
  for (int reads = 0; reads < kReadsPerPass; ++reads) {
    ssize_t n = ::recv(fd_, in_.tail(kReadRoom), kReadRoom, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
    if (n <= 0) return close();
  }
}

}  // namespace ostrel::rpc
