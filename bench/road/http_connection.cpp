/*
 * Sends XML-RPC calls as HTTP POSTs over one TCP socket and hands back the answer bodies. A post
 * builds the whole request, connects if there is no usable socket, sends, then receives into an
 * input buffer until one answer's head and the body length it announces are there. Bytes past that
 * answer stay buffered, with an offset marking what is consumed. The socket, the buffer and the
 * flag that the server will close belong together, so a reconnect resets all three. A connection
 * dropped before any answer byte gets one retry; other failures are thrown.
 */
#include "http_connection.hpp"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/time.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstring>
#include <stdexcept>

namespace road {

namespace {

std::runtime_error sys_error(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = char(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

std::runtime_error timed_out(int timeout_ms) {
  return std::runtime_error("no progress within " + std::to_string(timeout_ms) + " ms");
}

}  // namespace

HttpConnection::HttpConnection(std::string host, uint16_t port, int timeout_ms)
    : host_(std::move(host)), port_(port), timeout_ms_(timeout_ms) {}

HttpConnection::~HttpConnection() { close(); }

// Drops buffered input with the socket: bytes of an old connection must not be taken for the start
// of an answer on the next one. A second call finds fd_ at -1 and closes nothing.
void HttpConnection::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  in_.clear();
  in_used_ = 0;
}

void append_request(std::string& out, std::string_view host, uint16_t port, std::string_view body) {
  out += "POST /RPC2 HTTP/1.1\r\nHost: ";
  out += host;
  out += ':';
  out += std::to_string(port);
  out +=
      "\r\nAccept-Encoding: gzip\r\nContent-Type: text/xml\r\nUser-Agent: Python-xmlrpc/3.11\r\n"
      "Content-Length: ";
  out += std::to_string(body.size());
  out += "\r\n\r\n";
  out += body;
}

int connect_to(const std::string& host, uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  std::string service = std::to_string(port);
  int rc = getaddrinfo(host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0 || !found) throw std::runtime_error("cannot resolve " + host + ": " + gai_strerror(rc));
  // SOCK_CLOEXEC keeps the socket out of programs that this process starts, which would otherwise
  // hold the connection open after close().
  int fd = ::socket(found->ai_family, found->ai_socktype | SOCK_CLOEXEC, found->ai_protocol);
  if (fd < 0) {
    freeaddrinfo(found);
    throw sys_error("socket");
  }
  rc = ::connect(fd, found->ai_addr, found->ai_addrlen);
  freeaddrinfo(found);
  if (rc != 0) {
    ::close(fd);
    throw sys_error("connect to " + host + ":" + service);
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

void HttpConnection::connect() {
  close();
  // Counted before the attempt, so a connection that fails counts too.
  ++connects_;
  const int fd = connect_to(host_, port_);
  // Blocking reads and writes that give up after the timeout.
  timeval tv{timeout_ms_ / 1000, (timeout_ms_ % 1000) * 1000};
  // A timeout of 1500 ms becomes 1 s and 500000 microseconds. It limits each send or recv, not the
  // whole exchange; when it passes they fail with EAGAIN, which becomes the "no progress"
  // exception.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  fd_ = fd;
  server_closes_ = false;
}

const std::string& HttpConnection::post(std::string_view body) {
  request_.clear();
  append_request(request_, host_, port_, body);

  // A keep-alive connection that the server has dropped is retried once on a new one.
  for (int attempt = 0;; ++attempt) {
    if (fd_ < 0 || server_closes_) connect();
    size_t sent = 0;
    bool broken = false;
    while (sent < request_.size()) {
      // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE,
      // which by default ends the process. send may take only part, hence the offset.
      ssize_t n = ::send(fd_, request_.data() + sent, request_.size() - sent, MSG_NOSIGNAL);
      if (n > 0) {
        sent += size_t(n);
      } else if (n < 0 && errno == EINTR) {
        continue;
      } else if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        throw timed_out(timeout_ms_);
      } else {
        broken = true;
        break;
      }
    }
    if (!broken && read_answer()) return answer_;
    if (attempt > 0) throw std::runtime_error("the server closed the connection without an answer");
    // Leaves fd_ at -1, so the second attempt connects anew; if that one is dropped too, the throw
    // above ends the loop.
    close();
  }
}

AnswerHead read_answer_head(std::string_view head) {
  size_t line_end = head.find("\r\n");
  std::string_view status_line = head.substr(0, line_end);
  // "HTTP/1.1 200 OK"
  if (status_line.size() < 12 || status_line.substr(0, 5) != "HTTP/") {
    throw std::runtime_error("unreadable status line: " + std::string(status_line));
  }
  // In "HTTP/1.1 200 OK" the version is at 5 to 7 and the code at 9 to 11, hence the least length
  // of 12.
  std::string_view code = status_line.substr(9, 3);
  if (code != "200") throw std::runtime_error("HTTP status " + std::string(status_line.substr(9)));
  AnswerHead answer;
  // HTTP/1.0 closes after an answer by default and HTTP/1.1 stays open; a Connection header below
  // overrides either.
  answer.server_closes = status_line.substr(5, 3) == "1.0";
  bool have_length = false;
  std::string_view rest = line_end == std::string_view::npos ? "" : head.substr(line_end + 2);
  while (!rest.empty()) {
    size_t e = rest.find("\r\n");
    std::string_view line = rest.substr(0, e);
    rest = e == std::string_view::npos ? "" : rest.substr(e + 2);
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    std::string_view name = trim(line.substr(0, colon));
    std::string_view value = trim(line.substr(colon + 1));
    if (iequals(name, "content-length")) {
      auto [p, ec] = std::from_chars(value.data(), value.data() + value.size(), answer.body_length);
      if (ec != std::errc()) throw std::runtime_error("bad Content-Length");
      have_length = true;
    } else if (iequals(name, "connection")) {
      if (iequals(value, "close")) answer.server_closes = true;
      if (iequals(value, "keep-alive")) answer.server_closes = false;
    } else if (iequals(name, "transfer-encoding")) {
      throw std::runtime_error("chunked answers are not read");
    }
  }
  if (!have_length) throw std::runtime_error("answer without Content-Length");
  return answer;
}

bool HttpConnection::read_answer() {
  size_t head_end = std::string::npos;
  size_t body_length = 0;
  bool have_head = false;
  for (;;) {
    if (!have_head) {
      head_end = in_.find("\r\n\r\n", in_used_);
      if (head_end != std::string::npos) {
        AnswerHead head = read_answer_head(std::string_view(in_.data() + in_used_, head_end - in_used_));
        body_length = head.body_length;
        server_closes_ = head.server_closes;
        have_head = true;
      }
    }
    // head_end stays valid while in_ grows, as this loop only appends. With the blank line at 100
    // and a body of 50, the answer is whole once in_ holds 154 bytes, and in_used_ becomes 154.
    if (have_head && in_.size() - (head_end + 4) >= body_length) {
      answer_.assign(in_, head_end + 4, body_length);
      in_used_ = head_end + 4 + body_length;
      if (in_used_ == in_.size()) {
        in_.clear();
        in_used_ = 0;
      }
      return true;
    }
    char buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n > 0) {
      in_.append(buf, size_t(n));
      continue;
    }
    if (n == 0) {
      // Nothing beyond earlier answers means the connection was dropped before this answer began,
      // which post may retry; an answer cut short is an error.
      if (in_.size() == in_used_) return false;
      throw std::runtime_error("the server closed the connection inside an answer");
    }
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) throw timed_out(timeout_ms_);
    if (errno == ECONNRESET && in_.size() == in_used_) return false;
    throw sys_error("recv");
  }
}

}  // namespace road
