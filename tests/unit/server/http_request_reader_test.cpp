/*
 * Feeds raw HTTP/1.x text to an HttpRequestReader and checks the heads, bodies and failure codes
 * it reports. Bytes go into an IoBuffer, and advance() is called until it asks for more. It
 * reports a head, then a body, and finish() must follow each body before the next request in the
 * same buffer is read. The tests cover strict head parsing, chunk joining, size limits and the
 * independence of the result from how the bytes are split.
 */
#include "ostrel/rpc/http_request_reader.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel::rpc {
namespace {

using Step = HttpRequestReader::Step;

// Both limits are small so that the cases can sit exactly on them or one byte past.
constexpr size_t kHead = 256;
constexpr uint64_t kBody = 100;

// Copies the bytes to the place tail() gives for them, then commits exactly as many as were
// written.
void feed(IoBuffer& in, std::string_view bytes) {
  std::copy(bytes.begin(), bytes.end(), in.tail(bytes.size()));
  in.commit(bytes.size());
}

// What a reader made of its input: its steps in order ('H' head, 'B' body, 'F' failure),
// the bodies read and the failure's status.
struct Fed {
  std::string steps;
  std::vector<std::string> bodies;
  unsigned failure = 0;
  bool operator==(const Fed&) const = default;
};
// GoogleTest finds this overload through argument-dependent lookup, so a mismatch prints the
// steps, bodies and code in readable form.
void PrintTo(const Fed& fed, std::ostream* os) {
  *os << fed.steps << " " << testing::PrintToString(fed.bodies) << " " << fed.failure;
}

// Feeds text in pieces of the given size, reading after each, and stops at a failure.
Fed feed_in_pieces(std::string_view text, size_t piece, uint64_t max_body = kBody) {
  HttpRequestReader reader(kHead, max_body);
  IoBuffer in;
  Fed fed;
  for (size_t at = 0; at < text.size(); at += piece) {
    feed(in, text.substr(at, piece));
    // One piece can complete several steps, for example a head, its body and the next head, so the
    // reader is drained before more is fed. Without the loop, steps completed by the last piece
    // would never be seen.
    for (Step step = reader.advance(in); step != Step::NeedMore; step = reader.advance(in)) {
      fed.steps += step == Step::Head ? 'H' : step == Step::Body ? 'B' : 'F';
      if (step == Step::Failed) {
        fed.failure = reader.failure().code;
        // Nothing after a failure is recorded, which is why a case with a good request behind a
        // bad one still expects its steps to end in F.
        return fed;
      }
      if (step == Step::Body) {
        // The span points into the input buffer, so the body is copied out before finish() moves
        // the reader on to the next request.
        std::span<char> body = reader.body(in);
        fed.bodies.emplace_back(body.data(), body.size());
        reader.finish(in);
      }
    }
  }
  return fed;
}

// Pieces of one byte put a read boundary at every possible place, such as between a CR and its LF
// or inside a chunk size.
Fed feed_bytewise(std::string_view text, uint64_t max_body = kBody) { return feed_in_pieces(text, 1, max_body); }

TEST(HttpRequestReader, ReadsHeadsStrictly) {
  struct Case {
    std::string head;
    unsigned failure;  // 0: read
    bool keep_alive = true;
    uint64_t length = 0;
    bool chunked = false;
    bool expect_continue = false;
  } cases[] = {
      {"POST /RPC2 HTTP/1.1\r\nHost: h\r\nContent-Length: 12\r\n\r\n", 0, true, 12},
      {"\r\n\nPOST /RPC2 HTTP/1.1\nhost: h\ncontent-length:  7 \n\n", 0, true, 7},
      {"POST /RPC2 HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\nContent-Length: 3\r\n\r\n", 0, true, 3},
      {"POST /RPC2 HTTP/1.1\r\nHost: h\r\nConnection: foo, Close\r\n\r\n", 0, false},
      {"POST /RPC2 HTTP/1.0\r\n\r\n", 0, false},
      {"POST /RPC2 HTTP/1.0\r\nConnection: keep-alive\r\n\r\n", 0, true},
      {"POST /RPC2 HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: Chunked\r\n\r\n", 0, true, 0, true},
      {"POST /RPC2 HTTP/1.1\r\nHost: h\r\nExpect: 100-Continue\r\n\r\n", 0, true, 0, false, true},
      {"POST /RPC2 HTTP/1.1\r\n\r\n", 400},                                // no host
      {"POST /RPC2 HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", 400},
      {"POST  /RPC2 HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"POST /RP\x01" "C2 HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"POST /RPC2 HTTP/1.1 x\r\nHost: h\r\n\r\n", 400},
      {"P(ST /RPC2 HTTP/1.1\r\nHost: h\r\n\r\n", 400},
      {"POST /RPC2 HTTX/1.1\r\nHost: h\r\n\r\n", 400},
      {"POST /RPC2 HTTP/2.0\r\nHost: h\r\n\r\n", 505},
      {"POST /RPC2 HTTP/1.1\r\nHost: h\r\n folded\r\n\r\n", 400},
      {"POST /RPC2 HTTP/1.1\r\nHost : h\r\n\r\n", 400},
      {"POST /RPC2 HTTP/1.1\r\nHost: h\r\nno colon\r\n\r\n", 400},
      {"POST /RPC2 HTTP/1.1\r\nHost: h\rX: y\r\n\r\n", 400},
      {"POST /RPC2 HTTP/1.1\r\nHost: h\r\nX: a\x7f\r\n\r\n", 400},
      {"POST /RPC2 HTTP/1.1\r\nHost: h\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n", 400},
      {"POST /RPC2 HTTP/1.1\r\nHost: h\r\nContent-Length: 0x10\r\n\r\n", 400},
      {"POST /RPC2 HTTP/1.1\r\nHost: h\r\nContent-Length:\r\n\r\n", 400},
      {"POST /RPC2 HTTP/1.1\r\nHost: h\r\nContent-Length: 18446744073709551616\r\n\r\n", 400},
      {"POST /RPC2 HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: gzip, chunked\r\n\r\n", 501},
      {"POST /RPC2 HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n", 501},
      {"POST /RPC2 HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n", 400},
      {"POST /RPC2 HTTP/1.1\r\nHost: h\r\nExpect: 200-ok\r\n\r\n", 417},
      {"POST /RPC2 HTTP/1.1\r\nHost: h\r\nX: " + std::string(kHead, 'x') + "\r\n\r\n", 431},
      {"POST /RPC2 HTTP/1.1\r\nHost: h\r\nX: " + std::string(kHead, 'x'), 431},  // no end in sight
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.head);
    HttpRequestReader reader(kHead, kBody);
    IoBuffer in;
    feed(in, c.head);
    // The whole head is already in the buffer, so a single call must give either the head or the
    // failure. The last case has no ending, but it is over the limit already and fails instead of
    // asking for more.
    Step step = reader.advance(in);
    if (c.failure) {
      ASSERT_EQ(step, Step::Failed);
      EXPECT_EQ(reader.failure().code, c.failure);
      // The remaining fields of a failing case are just defaults, as there is no head to compare
      // them with.
      continue;
    }
    ASSERT_EQ(step, Step::Head);
    const HttpRequestHead& head = reader.head();
    EXPECT_EQ(head.method, "POST");
    EXPECT_EQ(head.target, "/RPC2");
    EXPECT_EQ(head.keep_alive, c.keep_alive);
    EXPECT_EQ(head.content_length, c.length);
    EXPECT_EQ(head.chunked, c.chunked);
    EXPECT_EQ(head.expect_continue, c.expect_continue);
  }
}

TEST(HttpRequestReader, JoinsChunksInPlaceAndReadsPipelinedRequests) {
  // Chunk sizes are hexadecimal: 5 gives "hello", 1 gives the space and A gives ten digits,
  // together the 16 bytes "hello 0123456789". The chunk extension and the trailer field do not
  // show up in the body.
  std::string chunked =
      "POST /RPC2 HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
      "5;name=value\r\nhello\r\n1\r\n \r\nA\r\n0123456789\r\n0\r\nTrailer: t\r\n\r\n";
  std::string sized = "POST /RPC2 HTTP/1.1\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc";
  std::string empty = "POST /RPC2 HTTP/1.1\r\nHost: h\r\n\r\n";
  // The stray line break before the second chunked request is skipped, and the last request,
  // having neither a length nor chunks, yields an empty body.
  Fed fed = feed_bytewise(chunked + sized + "\r\n" + chunked + empty);
  EXPECT_EQ(fed.failure, 0u);
  EXPECT_EQ(fed.bodies, (std::vector<std::string>{"hello 0123456789", "abc", "hello 0123456789", ""}));

  // All at once: the same bodies, each in place in the input.
  HttpRequestReader reader(kHead, kBody);
  IoBuffer in;
  feed(in, chunked + sized);
  ASSERT_EQ(reader.advance(in), Step::Head);
  ASSERT_EQ(reader.advance(in), Step::Body);
  EXPECT_EQ(std::string_view(reader.body(in).data(), reader.body(in).size()), "hello 0123456789");
  EXPECT_GE(reader.body(in).data(), in.data());
  reader.finish(in);
  // Nothing was fed since the first body: the second request was already waiting behind it in the
  // buffer.
  ASSERT_EQ(reader.advance(in), Step::Head);
  ASSERT_EQ(reader.advance(in), Step::Body);
  reader.finish(in);
  EXPECT_TRUE(reader.between_requests(in));
}

// With a limit of 100, size 65 is 101 in decimal and is refused from the size line alone, before
// any data. Size 60 is 96 and passes, but 5 more make 101. A size too long for 64 bits also counts
// as too large, not as malformed.
TEST(HttpRequestReader, RefusesBadChunks) {
  std::string head = "POST /RPC2 HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";
  struct Case {
    std::string chunks;
    unsigned failure;
  } cases[] = {
      {"65\r\n", 413},                                   // one chunk beyond the limit
      {"60\r\n" + std::string(0x60, 'x') + "\r\n5\r\n", 413},  // the sum beyond it
      {"fffffffffffffffffffff\r\n", 413},
      {"\r\n", 400},
      {"g\r\n", 400},
      {"5 x\r\n", 400},
      {"5\r\nhelloX\r\n", 400},
      {std::string(5000, '0'), 400},  // a size line without end
      {"0\r\nX: " + std::string(kHead, 't') + "\r\n\r\n", 431},
  };
  for (const Case& c : cases) {
    // The label is cut short because one case holds thousands of zeros.
    SCOPED_TRACE(c.chunks.substr(0, 40));
    EXPECT_EQ(feed_bytewise(head + c.chunks).failure, c.failure);
  }
}

// One rule however the bytes arrive: each case fed whole and byte by byte reads alike.
TEST(HttpRequestReader, FramesAlikeHoweverTheBytesArrive) {
  std::string chunked = "POST /RPC2 HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n";
  std::string sized = "POST /RPC2 HTTP/1.1\r\nHost: h\r\nContent-Length: 2\r\n\r\nab";
  // A size line of n bytes before its LF, the CR counted.
  auto size_line = [](size_t n) { return "2;" + std::string(n - 3, 'e') + "\r\nab\r\n0\r\n\r\n"; };
  // Trailer fields that reach the head limit with the empty line that ends them, or pass it.
  auto trailers = [](size_t n) { return "0\r\nT: " + std::string(n - 7, 't') + "\r\n\r\n"; };
  // The request line with its break takes 21 bytes, "Host: " 6 and the two closing breaks 4, 31 in
  // all. A host of kHead - 31 bytes therefore makes a head of exactly 256, which is read, and one
  // more byte gives 431. Likewise, size lines of 4096 bytes pass and 4097 fail.
  struct Case {
    std::string text;
    std::string steps;
    std::vector<std::string> bodies;
    unsigned failure = 0;
  } cases[] = {
      {chunked + size_line(4096) + sized, "HBHB", {"ab", "ab"}},
      {chunked + size_line(4097), "HF", {}, 400},
      {chunked + size_line(5000) + sized, "HF", {}, 400},
      {chunked + "2\r\nab\r\r\n", "HF", {}, 400},
      {chunked + "2\r\nab\n1\n \n0\n\n", "HB", {"ab "}},
      {chunked + trailers(kHead), "HB", {""}},
      {chunked + trailers(kHead + 1), "HF", {}, 431},
      {"\r\n" + sized + "\r\n\r\n" + sized, "HBHB", {"ab", "ab"}},
      {"POST /RPC2 HTTP/1.1\r\nHost: " + std::string(kHead - 31, 'h') + "\r\n\r\n", "HB", {""}},
      {"POST /RPC2 HTTP/1.1\r\nHost: " + std::string(kHead - 30, 'h') + "\r\n\r\n", "F", {}, 431},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text.substr(0, 80));
    Fed expected{c.steps, c.bodies, c.failure};
    // A piece as long as the text feeds it in one go; the bytewise run must then match in steps,
    // bodies and failure code.
    EXPECT_EQ(feed_in_pieces(c.text, c.text.size()), expected);
    EXPECT_EQ(feed_bytewise(c.text), expected);
  }
}

}  // namespace
}  // namespace ostrel::rpc
