// One HTTP/1.1 keep-alive connection that posts XML-RPC bodies to /RPC2 the way Python's
// xmlrpc.client does (same headers, headers and body in one send) and reads the answers.
// Reconnects when the server closes the connection. Every read and write waits at most
// the timeout given. Not thread-safe; one per client process.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "transport.hpp"

namespace road {

// Appends to out what Python's xmlrpc.client sends to host:port for body: the head and body
// of one POST /RPC2.
void append_request(std::string& out, std::string_view host, uint16_t port, std::string_view body);
// A blocking TCP socket connected to host:port, without Nagle's delay. Throws
// std::runtime_error when the host cannot be resolved or the connection fails.
int connect_to(const std::string& host, uint16_t port);

// What the head of an answer tells, without its blank line.
struct AnswerHead {
  size_t body_length = 0;
  bool server_closes = false;
};
// Throws std::runtime_error for a head that is unreadable, has a status other than 200, no
// Content-Length, or a chunked body.
AnswerHead read_answer_head(std::string_view head);

class HttpConnection : public Transport {
 public:
  // Does not connect yet. host is a dotted IPv4 address or a name of this machine.
  HttpConnection(std::string host, uint16_t port, int timeout_ms = 30000);
  ~HttpConnection() override;
  HttpConnection(const HttpConnection&) = delete;
  HttpConnection& operator=(const HttpConnection&) = delete;

  // Posts body and returns the answer's body. Throws std::runtime_error for a failure to
  // connect, a timeout, a status other than 200 or an answer that cannot be read.
  const std::string& post(std::string_view body) override;

  void close();
  // Times connect() was called, the first included.
  int64_t connects() const { return connects_; }

 private:
  void connect();
  // Reads into in_ until it holds a whole answer; false when the peer closed before any
  // byte of it arrived (a keep-alive connection that the server dropped).
  bool read_answer();

  std::string host_;
  uint16_t port_;
  int timeout_ms_;
  int fd_ = -1;
  std::string request_;
  std::string in_;
  size_t in_used_ = 0;  // bytes of in_ consumed by earlier answers
  std::string answer_;
  bool server_closes_ = false;
  int64_t connects_ = 0;
};

}  // namespace road
