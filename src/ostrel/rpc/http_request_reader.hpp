// Reads HTTP/1.1 requests from a connection's input, one after another: the head (request
// line and header fields) checked strictly, then the body, framed by Content-Length or by
// chunks, which are joined in place. It decides nothing about paths, methods or sizes
// beyond the framing; its connection does. One reader per connection; not thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "ostrel/rpc/io_buffer.hpp"

namespace ostrel::rpc {

// An HTTP status with its reason phrase.
struct HttpStatus {
  unsigned code = 0;
  const char* reason = "";
};

inline constexpr HttpStatus kBadRequest{400, "Bad Request"};
inline constexpr HttpStatus kExpectationFailed{417, "Expectation Failed"};
inline constexpr HttpStatus kContentTooLarge{413, "Content Too Large"};
inline constexpr HttpStatus kHeaderFieldsTooLarge{431, "Request Header Fields Too Large"};
inline constexpr HttpStatus kNotImplemented{501, "Not Implemented"};
inline constexpr HttpStatus kVersionNotSupported{505, "HTTP Version Not Supported"};

struct HttpRequestHead {
  // Both point into the input and hold only until it changes.
  std::string_view method;
  std::string_view target;  // as sent, nothing decoded
  bool http10 = false;
  bool head_method = false;  // HEAD: its answers carry no body
  bool keep_alive = true;
  bool expect_continue = false;
  bool chunked = false;
  uint64_t content_length = 0;  // without chunks; 0 when no length was sent
};

class HttpRequestReader {
 public:
  enum class Step {
    NeedMore,  // the input holds no further step yet
    Head,      // head() is the head of the request; its body comes next
    Body,      // body() is the whole body; finish() moves on to the next request
    Failed,    // the request cannot be read: answer failure() and close
  };

  // max_head bounds the head (and the chunk trailers); max_body a body without a length.
  HttpRequestReader(size_t max_head, uint64_t max_body) : max_head_(max_head), max_body_(max_body) {}

  // Reads on from where the last call stopped; in holds what the connection received.
  Step advance(IoBuffer& in);
  const HttpRequestHead& head() const { return head_; }
  // After Head: true once bytes of the body have arrived.
  bool body_started(const IoBuffer& in) const { return in.size() > head_end_; }
  // After Body: the body, in place in the input.
  std::span<char> body(IoBuffer& in) const { return {in.data() + head_end_, body_end_ - head_end_}; }
  // After Failed: the status to answer.
  HttpStatus failure() const { return failure_; }
  // True between requests: nothing of a request has arrived.
  bool between_requests(const IoBuffer& in) const { return phase_ == Phase::Head && in.empty(); }
  // After Body: drops the request from in; the reader waits for the next head.
  void finish(IoBuffer& in);

 private:
  enum class Phase { Head, Length, ChunkSize, ChunkData, ChunkEnd, Trailers, Done, Failed };

  Step read_head(IoBuffer& in);
  Step read_chunks(IoBuffer& in);
  Step fail(HttpStatus status);

  size_t max_head_;
  uint64_t max_body_;
  Phase phase_ = Phase::Head;
  HttpRequestHead head_;
  HttpStatus failure_;
  size_t scanned_ = 0;    // head: bytes searched for its end; chunks: bytes read
  size_t head_end_ = 0;   // where the body begins
  size_t body_end_ = 0;   // end of the body joined so far
  uint64_t chunk_left_ = 0;
  size_t trailers_ = 0;   // bytes of trailer fields read
};

}  // namespace ostrel::rpc
