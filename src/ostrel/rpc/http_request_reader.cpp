/*
 * Runs a resumable state machine over the connection's buffer. advance() dispatches on the phase:
 * read_head() parses the head and picks the framing, then either the declared length is awaited or
 * read_chunks() joins the chunks in place. Progress is kept as offsets from the front of the
 * buffer, so the caller may append between calls, even if the storage moves, but must not drop
 * bytes mid-request. After Step::Body, finish() drops the request and resets the offsets.
 */
#include "ostrel/rpc/http_request_reader.hpp"

#include <algorithm>
#include <array>
#include <cstring>

#include "ostrel/core/text.hpp"

namespace ostrel::rpc {

namespace {

constexpr size_t kMaxChunkLine = 4096;

// The characters of a token: letters, digits and !#$%&'*+-.^_`|~.
constexpr auto kTokenChars = [] {
  std::array<bool, 256> t{};
  for (int c = 0; c < 256; ++c) t[c] = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  for (unsigned char c : std::string_view("!#$%&'*+-.^_`|~")) t[c] = true;
  return t;
}();

bool is_token(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    // The cast keeps bytes above ASCII from becoming negative indexes where char is signed.
    if (!kTokenChars[static_cast<unsigned char>(c)]) return false;
  }
  return true;
}

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// Lowers only a, so b must already be lower case.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (lower(a[i]) != b[i]) return false;
  }
  return true;
}

constexpr std::string_view kBlanks = " \t";

// 1*DIGIT that fits 64 bits.
bool read_decimal(std::string_view s, uint64_t& out) {
  if (s.empty()) return false;
  uint64_t n = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    uint64_t digit = uint64_t(c - '0');
    // Tests before multiplying, so n never wraps. With n = 1844674407370955161, a digit 5 gives
    // exactly UINT64_MAX and passes, while 6 is refused.
    if (n > (UINT64_MAX - digit) / 10) return false;
    n = n * 10 + digit;
  }
  out = n;
  return true;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lower(c);
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// Field values are visible characters, blanks and tabs, and bytes above ASCII.
bool is_field_value(std::string_view s) {
  for (char ch : s) {
    auto c = static_cast<unsigned char>(ch);
    if ((c < 0x20 && c != '\t') || c == 0x7F) return false;
  }
  return true;
}

// The line that ends at the next line feed, without its CR; false when no line feed follows.
bool take_line(std::string_view text, size_t& pos, std::string_view& line) {
  size_t nl = text.find('\n', pos);
  // pos stays put on failure, so the caller can retry from the same offset once more input
  // arrives.
  if (nl == std::string_view::npos) return false;
  line = text.substr(pos, nl - pos);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  pos = nl + 1;
  return true;
}

}  // namespace

HttpRequestReader::Step HttpRequestReader::fail(HttpStatus status) {
  failure_ = status;
  phase_ = Phase::Failed;
  return Step::Failed;
}

HttpRequestReader::Step HttpRequestReader::advance(IoBuffer& in) {
  switch (phase_) {
    case Phase::Head:
      return read_head(in);
    case Phase::Length:
      // Subtracting the head's size avoids adding a huge declared length to head_end_, which could
      // wrap.
      if (in.size() - head_end_ < head_.content_length) return Step::NeedMore;
      body_end_ = head_end_ + head_.content_length;
      phase_ = Phase::Done;
      return Step::Body;
    case Phase::Done:
      return Step::Body;
    case Phase::Failed:
      return Step::Failed;
    default:
      return read_chunks(in);
  }
}

void HttpRequestReader::finish(IoBuffer& in) {
  // A chunked request occupies more input than its joined body. For "5\r\nhello\r\n0\r\n\r\n",
  // scanned_ ends 15 bytes past the head but body_end_ only 5. Bytes of a following request stay
  // in the buffer.
  in.consume(head_.chunked ? scanned_ : body_end_);
  phase_ = Phase::Head;
  head_ = {};
  scanned_ = head_end_ = body_end_ = 0;
}

HttpRequestReader::Step HttpRequestReader::read_head(IoBuffer& in) {
  // Blank lines before a request line are skipped.
  size_t blank = 0;
  // A CR that is the last byte so far is left alone until the next byte shows whether it belongs
  // to a blank line.
  while (blank < in.size() && (in.data()[blank] == '\n' ||
                               (in.data()[blank] == '\r' && blank + 1 < in.size() && in.data()[blank + 1] == '\n'))) {
    blank += in.data()[blank] == '\r' ? 2 : 1;
  }
  if (blank > 0) {
    in.consume(blank);
    scanned_ = 0;
  }
  std::string_view text(in.data(), in.size());
  // The head ends with an empty line.
  size_t end = std::string_view::npos;
  for (size_t nl = text.find('\n', scanned_); nl != std::string_view::npos; nl = text.find('\n', nl + 1)) {
    if (nl + 1 < text.size() && text[nl + 1] == '\n') {
      end = nl + 2;
      break;
    }
    if (nl + 2 < text.size() && text[nl + 1] == '\r' && text[nl + 2] == '\n') {
      end = nl + 3;
      break;
    }
  }
  if (end == std::string_view::npos) {
    if (text.size() > max_head_) return fail(kHeaderFieldsTooLarge);
    // Steps back two bytes because the ending "\n\r\n" may be split between reads. If 40 bytes end
    // in "\n\r", the next search starts at 38 and sees that line feed again.
    scanned_ = text.size() < 2 ? 0 : text.size() - 2;
    return Step::NeedMore;
  }
  if (end > max_head_) return fail(kHeaderFieldsTooLarge);
  text = text.substr(0, end);
  // A CR stands only before a line feed.
  for (size_t at = text.find('\r'); at != std::string_view::npos; at = text.find('\r', at + 1)) {
    // Reading at + 1 stays in range because the head ends with a line feed, so a CR is never its
    // last byte.
    if (text[at + 1] != '\n') return fail(kBadRequest);
  }

  size_t pos = 0;
  std::string_view line;
  take_line(text, pos, line);
  size_t sp1 = line.find(' ');
  size_t sp2 = sp1 == std::string_view::npos ? sp1 : line.find(' ', sp1 + 1);
  head_.method = line.substr(0, sp1);
  // Set before the request line is checked, so head() still marks a HEAD request when a later
  // check fails.
  head_.head_method = head_.method == "HEAD";
  if (sp2 == std::string_view::npos) return fail(kBadRequest);
  head_.target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  std::string_view version = line.substr(sp2 + 1);
  if (!is_token(head_.method) || head_.target.empty()) return fail(kBadRequest);
  for (char c : head_.target) {
    // Bytes above ASCII fail either way: they are negative where char is signed, and at least 0x80
    // where it is not.
    if (c <= ' ' || c >= 0x7F) return fail(kBadRequest);
  }
  if (version.size() != 8 || version.substr(0, 5) != "HTTP/" || version[6] != '.' || version[5] < '0' ||
      version[5] > '9' || version[7] < '0' || version[7] > '9') {
    return fail(kBadRequest);
  }
  // Any minor version of 1 is accepted, and all but 0 are treated as 1.1. A well-formed "HTTP/2.0"
  // gets 505, a malformed version 400.
  if (version[5] != '1') return fail(kVersionNotSupported);
  bool http10 = version[7] == '0';

  bool has_length = false, has_coding = false, chunked = false, close = false, keep_alive = false;
  int hosts = 0;
  while (take_line(text, pos, line) && !line.empty()) {
    if (line.front() == ' ' || line.front() == '\t') return fail(kBadRequest);  // no folded lines
    size_t colon = line.find(':');
    // The token check also refuses a blank between the name and the colon.
    if (colon == std::string_view::npos || !is_token(line.substr(0, colon))) return fail(kBadRequest);
    std::string_view name = line.substr(0, colon);
    std::string_view value = trim(line.substr(colon + 1), kBlanks);
    if (!is_field_value(value)) return fail(kBadRequest);
    if (iequals(name, "content-length")) {
      uint64_t n = 0;
      // One length, however often it is sent.
      if (!read_decimal(value, n) || (has_length && n != head_.content_length)) return fail(kBadRequest);
      head_.content_length = n;
      has_length = true;
    } else if (iequals(name, "transfer-encoding")) {
      // Chunked is the one coding read, and it comes alone.
      if (has_coding || !iequals(value, "chunked")) return fail(kNotImplemented);
      has_coding = chunked = true;
    } else if (iequals(name, "connection")) {
      for (size_t at = 0; at <= value.size();) {
        size_t comma = value.find(',', at);
        // With no comma left, the count is huge and substr stops at the end of the value.
        std::string_view option = trim(value.substr(at, comma - at), kBlanks);
        close = close || iequals(option, "close");
        keep_alive = keep_alive || iequals(option, "keep-alive");
        if (comma == std::string_view::npos) break;
        at = comma + 1;
      }
    } else if (iequals(name, "expect")) {
      if (!iequals(value, "100-continue")) return fail(kExpectationFailed);
      head_.expect_continue = !http10;
    } else if (iequals(name, "host")) {
      ++hosts;
    }
  }
  // Checked after all fields, so their order does not matter. Accepting both framings would let
  // two readers disagree on where the body ends and the next request begins.
  if (has_coding && (has_length || http10)) return fail(kBadRequest);
  if (!http10 && hosts != 1) return fail(kBadRequest);
  head_.chunked = chunked;
  head_.http10 = http10;
  // close wins over keep-alive. Without either option, 1.1 stays open and 1.0 closes.
  head_.keep_alive = !close && (!http10 || keep_alive);
  // The three offsets start together at the body; joining chunks then moves body_end_ and scanned_
  // apart.
  head_end_ = body_end_ = scanned_ = end;
  phase_ = chunked ? Phase::ChunkSize : Phase::Length;
  return Step::Head;
}

HttpRequestReader::Step HttpRequestReader::read_chunks(IoBuffer& in) {
  char* data = in.data();
  std::string_view text(data, in.size());
  std::string_view line;
  for (;;) {
    switch (phase_) {
      case Phase::ChunkSize: {
        size_t pos = scanned_;
        // The line is bounded whether or not its end has arrived.
        bool ended = take_line(text, pos, line);
        // pos - 1 is the line feed's index, so the count covers the line and any CR but not the
        // line feed.
        if ((ended ? pos - 1 : text.size()) - scanned_ > kMaxChunkLine) return fail(kBadRequest);
        if (!ended) return Step::NeedMore;
        uint64_t size = 0;
        size_t digits = 0;
        for (; digits < line.size() && hex_value(line[digits]) >= 0; ++digits) {
          size = size * 16 + uint64_t(hex_value(line[digits]));
          // Checking after each digit stops a long number early; with max_body_ below 2^60, the
          // multiplication cannot wrap.
          if (size > max_body_) return fail(kContentTooLarge);
        }
        std::string_view rest = trim(line.substr(digits), kBlanks);
        // Extensions after a semicolon are ignored: "1A;x=y" means 26 bytes, while "1A x" is
        // refused.
        if (digits == 0 || (!rest.empty() && rest.front() != ';')) return fail(kBadRequest);
        // Tests the room left instead of a sum that might wrap. With a limit of 100 and 90 bytes
        // joined, a chunk of "B" (11) is refused before its data is taken.
        if (size > max_body_ - (body_end_ - head_end_)) return fail(kContentTooLarge);
        scanned_ = pos;
        chunk_left_ = size;
        phase_ = size == 0 ? Phase::Trailers : Phase::ChunkData;
        trailers_ = 0;
        break;
      }
      case Phase::ChunkData: {
        size_t n = static_cast<size_t>(std::min<uint64_t>(chunk_left_, text.size() - scanned_));
        // Source and target can overlap, hence memmove. body_end_ never passes scanned_, so the
        // move overwrites only framing and bytes already copied.
        if (n > 0 && body_end_ != scanned_) std::memmove(data + body_end_, data + scanned_, n);
        body_end_ += n;
        scanned_ += n;
        chunk_left_ -= n;
        if (chunk_left_ > 0) return Step::NeedMore;
        phase_ = Phase::ChunkEnd;
        break;
      }
      case Phase::ChunkEnd: {
        size_t pos = scanned_;
        if (!take_line(text, pos, line)) {
          // One byte may be a CR awaiting its line feed; two or more without a line feed cannot be
          // a bare line ending.
          return text.size() - scanned_ > 1 ? fail(kBadRequest) : Step::NeedMore;
        }
        if (!line.empty()) return fail(kBadRequest);
        scanned_ = pos;
        phase_ = Phase::ChunkSize;
        break;
      }
      case Phase::Trailers: {
        size_t pos = scanned_;
        if (!take_line(text, pos, line)) {
          // Counts the unfinished line too, so a trailer that never ends cannot grow past the
          // limit.
          return trailers_ + (text.size() - scanned_) > max_head_ ? fail(kHeaderFieldsTooLarge) : Step::NeedMore;
        }
        trailers_ += pos - scanned_;
        if (trailers_ > max_head_) return fail(kHeaderFieldsTooLarge);
        scanned_ = pos;
        if (line.empty()) {
          phase_ = Phase::Done;
          return Step::Body;
        }
        break;
      }
      default:
        return advance(in);
    }
  }
}

}  // namespace ostrel::rpc
