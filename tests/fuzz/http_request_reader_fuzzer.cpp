// Feeds arbitrary bytes to the HTTP request reader in one piece, byte by byte and in random
// pieces, and checks that every feed reads alike: the same heads, bodies and failure, in the
// same order. The limits are small so that inputs reach them.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <random>
#include <span>
#include <string>
#include <string_view>

#include "fuzz_checks.hpp"
#include "ostrel/rpc/http_request_reader.hpp"

using namespace ostrel::rpc;

namespace {

constexpr size_t kMaxHead = 512;
constexpr uint64_t kMaxBody = 2048;

// What the reader made of its input, one line per step, fed in pieces of at most max_piece
// bytes, of random sizes when pieces is given.
std::string read_in_pieces(std::string_view input, size_t max_piece, std::minstd_rand* pieces = nullptr) {
  HttpRequestReader reader(kMaxHead, kMaxBody);
  IoBuffer in;
  std::string trace;
  for (size_t at = 0; at < input.size();) {
    size_t n = std::min(input.size() - at, pieces ? 1 + (*pieces)() % max_piece : max_piece);
    std::memcpy(in.tail(n), input.data() + at, n);
    in.commit(n);
    at += n;
    for (;;) {
      HttpRequestReader::Step step = reader.advance(in);
      if (step == HttpRequestReader::Step::NeedMore) break;
      if (step == HttpRequestReader::Step::Failed) return trace + "failed " + std::to_string(reader.failure().code);
      if (step == HttpRequestReader::Step::Head) {
        const HttpRequestHead& h = reader.head();
        trace += "head " + std::string(h.method) + " " + std::string(h.target) + " " + std::to_string(h.http10) +
                 std::to_string(h.keep_alive) + std::to_string(h.expect_continue) + std::to_string(h.chunked) +
                 std::to_string(h.head_method) + " " + std::to_string(h.content_length) + "\n";
        continue;
      }
      std::span<char> body = reader.body(in);
      if (body.data() < in.data() || body.data() + body.size() > in.data() + in.size()) {
        fuzz::fail("body outside the input", input);
      }
      if (reader.head().chunked ? body.size() > kMaxBody : body.size() != reader.head().content_length) {
        fuzz::fail("body beyond its limit or not of its length", input);
      }
      trace += "body " + std::string(body.data(), body.size()) + "\n";
      reader.finish(in);
    }
  }
  return trace + (in.empty() ? "end\n" : "end within a request\n");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::string whole = read_in_pieces(input, size);
  if (read_in_pieces(input, 1) != whole) fuzz::fail("read otherwise byte by byte", input);
  // Small pieces and large ones, which follow from the input so that a finding repeats.
  std::minstd_rand pieces(static_cast<uint32_t>(std::hash<std::string_view>()(input)));
  for (size_t max_piece : {16, 1024}) {
    if (read_in_pieces(input, max_piece, &pieces) != whole) fuzz::fail("read otherwise in pieces", input);
  }
  return 0;
}
