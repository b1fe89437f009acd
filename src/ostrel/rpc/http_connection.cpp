#include "ostrel/rpc/http_connection.hpp"

#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstddef>
#include <cstring>
#include <string_view>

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
// A peer's kernel holds a few of the widest windows it offers (up to five seen while the
// peer reads slowly); one that took more than this many of them by the time its answer's wait
// settled read meanwhile, however slowly the server fed it.
constexpr uint64_t kWindowsPerBuffer = 8;
// Buffers above these sizes are given back once their request is done.
constexpr size_t kKeptInput = 64 * 1024;
constexpr size_t kKeptOutput = 1 << 20;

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

void ConnectionList::push_back(HttpConnection& c) {
  c.list = this;
  c.prev = back;
  c.next = nullptr;
  (back ? back->next : front) = &c;
  back = &c;
}

void ConnectionList::remove(HttpConnection& c) {
  (c.prev ? c.prev->next : front) = c.next;
  (c.next ? c.next->prev : back) = c.prev;
  c.prev = c.next = nullptr;
  c.list = nullptr;
}

void HttpConnection::open(int fd) {
  fd_ = fd;
  reader_ = HttpRequestReader(shared_.max_head, shared_.max_body);
  in_.clear();
  out_.clear();
  out_sent_ = 0;
  handed_ = taken_ = 0;
  answer_base_ = allowance_ = 0;
  began_wait_ = false;
  keep_alive_ = true;
  become(State::Idle);
}

void HttpConnection::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  hold(0);
  hold_answer(0);
  in_.clear();
  in_.release_above(kKeptInput);
  out_.clear();
  if (out_.capacity() > kKeptOutput) std::string().swap(out_);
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
  since_ = shared_.now;
  held_up_ = {};
  moved_ = true;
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
  out_sent_ = kHeadRoom - text.size();
  std::memcpy(out_.data() + out_sent_, text.data(), text.size());
  answer_base_ = handed_;
}

void HttpConnection::answer() {
  std::span<char> body = reader_.body(in_);
  out_.assign(kHeadRoom, ' ');
  try {
    shared_.handler(body, out_);
  } catch (const std::exception& e) {
    // The handler answers every failure itself; this is lack of memory or worse.
    shared_.warn(std::string("Request failed: ") + e.what());
    return refuse(kInternalServerError);
  }
  // A long request leaves the pass's clock behind; what follows is timed from its end.
  shared_.now = Clock::now();
  if (shared_.now - shared_.pass_began >= kLongPass && shared_.long_pass) shared_.long_pass();
  start_head(kOk, out_.size() - kHeadRoom);
  reader_.finish(in_);
  hold(reader_.between_requests(in_) ? 0 : in_.size());
  flush();
}

void HttpConnection::refuse(HttpStatus status, bool allow_post) {
  keep_alive_ = false;
  hold(0);
  out_.assign(kHeadRoom, ' ');
  out_ += status.reason;
  start_head(status, out_.size() - kHeadRoom, allow_post);
  // HEAD: the head as for any other method, its Content-Length included, and no body.
  if (reader_.head().head_method) out_.resize(kHeadRoom);
  flush();
}

void HttpConnection::flush() {
  // A bounded share per pass, as for reading: a peer that takes an answer as fast as it is sent
  // waits its turn beside the others.
  for (int writes = 0; out_sent_ < out_.size(); ++writes) {
    if (writes == kWritesPerPass) return wait_for_peer();
    ssize_t n = ::send(fd_, out_.data() + out_sent_, out_.size() - out_sent_, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return wait_for_peer();
    if (n < 0) return close();
    out_sent_ += size_t(n);
    handed_ += uint64_t(n);
  }
  hold_answer(0);
  out_.clear();
  if (out_.capacity() > kKeptOutput) std::string().swap(out_);
  if (!keep_alive_) return linger();
  in_.release_above(kKeptInput);
  // A new idle spell, or the next request, which began to arrive behind this one.
  become(reader_.between_requests(in_) ? State::Idle : State::Receiving);
}

void HttpConnection::wait_for_peer() {
  // While the peer takes its time, the whole answer is what the connection holds.
  hold_answer(out_.size());
  in_.release_above(kKeptInput);
  // Its deadline counts from the last bytes the peer took: the kernel reports room only once
  // much of its queue has drained, so the kernel is asked what the peer took.
  if (state_ == State::Writing) {
    update_taken();
    return;
  }
  // The peer's window and pace are judged for this answer alone.
  reads_fast_ = settled_ = false;
  widest_window_ = 0;
  pace_began_ = {};
  if (!update_taken()) become(State::Writing);
  began_wait_ = true;
  taken_at_wait_ = taken_;
  begin_window();
}

bool HttpConnection::update_taken() {
  tcp_info info{};
  socklen_t len = sizeof info;
  if (::getsockopt(fd_, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return false;
  // A kernel older than 5.4 does not tell the window: a peer's allowance is then what it took.
  if (len >= offsetof(tcp_info, tcpi_snd_wnd) + sizeof info.tcpi_snd_wnd) {
    widest_window_ = std::max<uint64_t>(widest_window_, info.tcpi_snd_wnd);
  }
  // What the kernel has sent and had acknowledged: what left its queue for the peer.
  uint64_t taken = info.tcpi_bytes_acked;
  if (taken <= taken_) return false;
  taken_ = taken;
  become(State::Writing);
  std::chrono::duration<double> window = shared_.now - window_began();
  if (double(taken_in_window()) >= kAnswerFloorRate * window.count()) begin_window();
  // Over a settling time at least: a peer that takes more than kMostAllowance in each reads
  // faster than any of its kernel's steps could hide, and its buffer is no wider than its window.
  if (Clock::duration over = shared_.now - pace_began_; over >= kAnswerSettle) {
    double most = double(kMostAllowance) * (std::chrono::duration<double>(over) / kAnswerSettle);
    if (double(taken_ - taken_at_pace_) > most && widest_window_ > 0 && !reads_fast_) {
      reads_fast_ = true;
      if (settled_) allowance_ = std::min(allowance_, widest_window_);
    }
    pace_began_ = shared_.now;
    taken_at_pace_ = taken_;
  }
  return true;
}

void HttpConnection::begin_window() {
  window_began_ = since_;
  window_held_up_ = held_up_;
  taken_at_window_ = taken_;
}

void HttpConnection::settle_window() {
  // A peer that took more than the most allowance before the wait began, or more by now than a
  // buffer of its widest windows holds, was reading.
  auto of_answer = [this](uint64_t taken) { return taken - std::min(taken, answer_base_); };
  uint64_t took = of_answer(taken_);
  if (of_answer(taken_at_wait_) > kMostAllowance) reads_fast_ = true;
  if (widest_window_ > 0 && took > kWindowsPerBuffer * widest_window_) reads_fast_ = true;
  allowance_ = std::min(kMostAllowance, reads_fast_ && widest_window_ > 0 ? widest_window_ : took);
  settled_ = true;
  begin_window();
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
