/*
 * Copies text in runs and breaks a run only where a character has to change. A table lookup on
 * each byte sorts out those that cannot need a change, so only a few lead bytes are decoded to a
 * code point. At a change, the pending run is flushed, the substitute appended and the run
 * restarted behind the character.
 */
#include "ostrel/core/html_text.hpp"

#include <unicode/uchar.h>

#include <array>
#include <initializer_list>

#include "ostrel/core/text.hpp"

namespace ostrel {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Bytes that may start a character to change: the five references, C0 and DEL, and the
// lead bytes of C1 (C2) and of the noncharacters (EF, F0 to F4).
constexpr std::array<bool, 256> kMayChange = [] {
  std::array<bool, 256> t{};
  for (int b = 0; b < 0x20; ++b) t[b] = true;
  for (int b : std::initializer_list<int>{'&', '<', '>', '"', '\'', 0x7F, 0xC2, 0xEF, 0xF0, 0xF1, 0xF2, 0xF3, 0xF4})
    t[b] = true;
  return t;
}();

const char* reference(char c) {
  switch (c) {
    case '&': return "&amp;";
    case '<': return "&lt;";
    case '>': return "&gt;";
    case '"': return "&quot;";
    case '\'': return "&apos;";
    default: return nullptr;
  }
}

bool is_c1_control(char32_t c) { return c >= 0x80 && c <= 0x9F; }

}  // namespace

void append_html_text(std::string& out, std::string_view text, TabAndLineFeed tab_and_line_feed,
                      Apostrophe apostrophe) {
  size_t run = 0;  // the first byte not yet appended
  auto flush = [&](size_t upto) { out.append(text.data() + run, upto - run); };
  // With "a<b", the "<" at 1 flushes "a", adds its reference and sets run to 2; the last flush
  // adds "b".
  for (size_t pos = 0; pos < text.size();) {
    const size_t at = pos;
    const auto byte = static_cast<unsigned char>(text[pos]);
    if (!kMayChange[byte] || (tab_and_line_feed == TabAndLineFeed::Keep && (byte == '\n' || byte == '\t')) ||
        (apostrophe == Apostrophe::Keep && byte == '\'')) {
      // Continuation bytes pass here one by one too, as the table leaves them false.
      ++pos;
    } else if (byte < 0x20 || byte == 0x7F) {
      flush(at);
      out += control_escape(byte);
      run = ++pos;
    } else if (const char* ref = reference(static_cast<char>(byte))) {
      flush(at);
      out += ref;
      // Only lead bytes get this far. Decoding moves pos past the character, so one that needs no
      // change, such as U+00A3 (C2 A3), simply stays in the run.
      run = ++pos;
    } else if (const char32_t c = next_code_point(text, pos); is_c1_control(c)) {
      flush(at);
      out += control_escape(c);
      run = pos;
    } else if (c == kInvalidCodePoint || u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_NONCHARACTER_CODE_POINT)) {
      flush(at);
      out += kReplacement;
      run = pos;
    }
  }
  flush(text.size());
}

}  // namespace ostrel
