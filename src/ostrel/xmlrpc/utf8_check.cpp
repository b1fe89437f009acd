#include "ostrel/xmlrpc/utf8_check.hpp"

#include <cstdint>
#include <cstring>

namespace ostrel::rpc {

namespace {

// The length of the character that starts with lead (0: no lead byte), and the range that
// its second byte must lie in.
struct Lead {
  int length;
  unsigned char low, high;
};

Lead lead_of(unsigned char c) {
  if (c >= 0xC2 && c <= 0xDF) return {2, 0x80, 0xBF};
  if (c == 0xE0) return {3, 0xA0, 0xBF};
  if (c == 0xED) return {3, 0x80, 0x9F};  // no surrogates
  if (c >= 0xE1 && c <= 0xEF) return {3, 0x80, 0xBF};
  if (c == 0xF0) return {4, 0x90, 0xBF};
  if (c == 0xF4) return {4, 0x80, 0x8F};  // nothing above U+10FFFF
  if (c >= 0xF1 && c <= 0xF3) return {4, 0x80, 0xBF};
  // The two overlong leads count as leads of two bytes when the text ends after them.
  if (c == 0xC0 || c == 0xC1) return {2, 0xFF, 0x00};
  return {0, 0, 0};
}

bool is_continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

std::string position(std::string_view text, size_t offset) {
  size_t line = 1;
  size_t column = 0;
  for (size_t i = 0; i < offset; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n' || (c == '\r' && (i + 1 == offset || text[i + 1] != '\n'))) {
      ++line;
      column = 0;
    } else if (c != '\r' && !is_continuation(c)) {
      ++column;
    }
  }
  return ": line " + std::to_string(line) + ", column " + std::to_string(column);
}

}  // namespace

std::optional<std::string> utf8_fault(std::string_view text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  size_t size = text.size();
  size_t i = 0;
  while (i < size) {
    // Eight ASCII bytes at a time.
    if (i + 8 <= size) {
      uint64_t word;
      std::memcpy(&word, p + i, 8);
      if ((word & 0x8080808080808080ull) == 0) {
        i += 8;
        continue;
      }
    }
    if (p[i] < 0x80) {
      ++i;
      continue;
    }
    Lead lead = lead_of(p[i]);
    if (lead.length == 0) return "not well-formed (invalid token)" + position(text, i);
    if (i + size_t(lead.length) > size) {
      bool prefix = true;  // what there is of it may still be a character
      for (size_t k = i + 1; k < size; ++k) prefix = prefix && is_continuation(p[k]);
      return (prefix ? "partial character" : "not well-formed (invalid token)") + position(text, i);
    }
    bool valid = p[i + 1] >= lead.low && p[i + 1] <= lead.high;
    for (int k = 2; valid && k < lead.length; ++k) valid = is_continuation(p[i + size_t(k)]);
    if (!valid) return "not well-formed (invalid token)" + position(text, i);
    i += size_t(lead.length);
  }
  return std::nullopt;
}

}  // namespace ostrel::rpc
