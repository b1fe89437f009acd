/*
 * Writes values as text and escapes text for display. append_repr walks a Value recursively and
 * appends to one string, handing texts to append_quoted and floats to format_float; repr and quote
 * only start that string. append_quoted decodes UTF-8 with next_code_point and asks is_printable
 * what may stand, while append_one_line works on bytes and looks its control escapes up in a table
 * built at compile time. Nothing here keeps changing state between calls, so no order of calls is
 * needed.
 */
#include "ostrel/core/text.hpp"

#include <cxxabi.h>
#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "ostrel/core/datetime.hpp"

namespace ostrel {

namespace {

void append_hex(std::string& out, char prefix, uint32_t value, int digits) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\%c%0*x", prefix, digits, value);
  out += buf;
}
}  // namespace

// pos must be inside s, since the first byte is read unchecked. On failure pos moves by exactly
// one byte, so a caller's loop still ends and can pick up a valid character right after a bad
// byte.
char32_t next_code_point(std::string_view s, size_t& pos) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = byte(pos);
  if (b0 < 0x80) {
    ++pos;
    return b0;
  }
  // A continuation byte (0x80 to 0xBF) cannot lead a character and gets length 0. The test against
  // s.size() stops a character cut off by the end of the text before its absent bytes are read.
  int len = b0 >= 0xF0 ? 4 : b0 >= 0xE0 ? 3 : b0 >= 0xC0 ? 2 : 0;
  if (len == 0 || b0 > 0xF4 || pos + len > s.size()) {
    ++pos;
    return kInvalidCodePoint;
  }
  // Drops the length bits of the lead byte. For len 2 the mask is 0x1F, so C3 A9 starts as 3 and
  // becomes (3 << 6) | 0x29 = 0xE9.
  char32_t c = b0 & (0x7F >> len);
  for (int i = 1; i < len; ++i) {
    unsigned char b = byte(pos + i);
    if ((b & 0xC0) != 0x80) {
      ++pos;
      return kInvalidCodePoint;
    }
    c = (c << 6) | (b & 0x3F);
  }
  // The least code point for each length, indexed by len. It rejects overlong forms: C0 80 decodes
  // to 0, below the 0x80 that two bytes must reach.
  static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kMin[len] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
    ++pos;
    return kInvalidCodePoint;
  }
  pos += len;
  return c;
}

// The reverse of next_code_point: U+00E9 gives 0xC0 | 3 and 0x80 | 0x29, the bytes C3 A9. c has to
// be a real code point, as no range is checked here.
void append_utf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

// The ASCII space is let through first because its category, U_SPACE_SEPARATOR, is refused below.
// A no-break space (U+00A0) is refused, so append_quoted escapes it.
bool is_printable(char32_t c) {
  if (c == ' ') return true;
  switch (u_charType(static_cast<UChar32>(c))) {
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR:
    case U_SURROGATE:
    case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED:
    case U_LINE_SEPARATOR:
    case U_PARAGRAPH_SEPARATOR:
    case U_SPACE_SEPARATOR:
      return false;
    default:
      return true;
  }
}

void append_quoted(std::string& out, std::string_view text) {
  // Most texts are printable ASCII without a single quote or a backslash: they stand as they
  // are between single quotes.
  static constexpr auto kStands = [] {
    std::array<bool, 256> t{};
    for (int b = 0x20; b < 0x7F; ++b) t[b] = b != '\'' && b != '\\';
    return t;
  }();
  if (std::all_of(text.begin(), text.end(), [](char c) { return kStands[static_cast<unsigned char>(c)]; })) {
    out += '\'';
    out += text;
    out += '\'';
    return;
  }
  bool has_single = text.find('\'') != std::string_view::npos;
  bool has_double = text.find('"') != std::string_view::npos;
  char q = has_single && !has_double ? '"' : '\'';
  out.reserve(out.size() + text.size() + 2);
  out += q;
  for (size_t pos = 0; pos < text.size();) {
    // Plain ASCII stands as it is: taken in runs.
    size_t run = pos;
    while (run < text.size()) {
      auto b = static_cast<unsigned char>(text[run]);
      if (b < 0x20 || b >= 0x7F || b == static_cast<unsigned char>(q) || b == '\\') break;
      ++run;
    }
    out.append(text.substr(pos, run - pos));
    pos = run;
    if (pos == text.size()) break;
    size_t start = pos;
    char32_t c = next_code_point(text, pos);
    // A bad byte is shown by its own value, so a lone FF becomes \xff, and the loop goes on with
    // the byte after it.
    if (c == kInvalidCodePoint) {
      append_hex(out, 'x', static_cast<unsigned char>(text[start]), 2);
    } else if (c == static_cast<char32_t>(q) || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c >= 0x80 && is_printable(c)) {
      out.append(text.substr(start, pos - start));
    } else if (c < 0x100) {
      append_hex(out, 'x', c, 2);
    } else if (c < 0x10000) {
      append_hex(out, 'u', c, 4);
    } else {
      append_hex(out, 'U', c, 8);
    }
  }
  out += q;
}

namespace {

// Bytes that may start a character to escape on one line: C0, DEL, the lead byte of C1 and
// of U+2028.
constexpr auto kMayEscape = [] {
  std::array<bool, 256> t{};
  for (int b = 0; b < 0x20; ++b) t[b] = true;
  t[0x7F] = t[0xC2] = t[0xE2] = true;
  return t;
}();

// True when the eight bytes at p are all printable ASCII (0x20 to 0x7E): a high bit is set
// for a byte below 0x20 (by the borrow), for DEL (by the carry) and for one that is not ASCII.
bool printable_ascii(const char* p) {
  // Borrows and carries can cross into a neighbouring byte, but only out of a byte that already
  // fails, so the answer for the whole word stays exact.
  constexpr uint64_t kOnes = 0x0101010101010101;
  constexpr uint64_t kHighBits = 0x8080808080808080;
  uint64_t word = 0;
  std::memcpy(&word, p, 8);
  return (((word - 0x20 * kOnes) | (word + kOnes) | word) & kHighBits) == 0;
}

// The first byte at or after pos that may start a character to escape; text.size() for
// none. Eight bytes at a time while they are printable ASCII, as most log text is.
size_t next_to_escape(std::string_view text, size_t pos) {
  while (pos < text.size()) {
    if (pos + 8 <= text.size() && printable_ascii(text.data() + pos)) {
      pos += 8;
      continue;
    }
    // Checks the block, or the shorter tail, byte by byte. If nothing in it may need an escape,
    // the outer loop goes back to the eight-byte test.
    for (size_t end = std::min(pos + 8, text.size()); pos < end; ++pos)
      if (kMayEscape[static_cast<unsigned char>(text[pos])]) return pos;
  }
  return text.size();
}

// The escapes of the C0 controls, DEL and the C1 controls, by code point: text that is all
// controls (a log slice of NUL bytes) costs a table lookup per character.
struct ControlEscapes {
  std::array<std::array<char, 4>, 0xA0> text{};
  std::array<uint8_t, 0xA0> size{};
};

constexpr ControlEscapes kControlEscapes = [] {
  constexpr char kHex[] = "0123456789abcdef";
  ControlEscapes t;
  for (int c = 0; c < 0xA0; ++c) {
    if (c >= 0x20 && c < 0x7F) continue;
    t.text[c] = {'\\', 'x', kHex[c >> 4], kHex[c & 0xF]};
    t.size[c] = 4;
  }
  // Replaces the \x form already stored for these three. The size of 2 keeps the unused rest of
  // the row out of the view.
  for (auto [c, letter] : {std::pair{'\n', 'n'}, std::pair{'\r', 'r'}, std::pair{'\t', 't'}}) {
    t.text[c] = {'\\', letter};
    t.size[c] = 2;
  }
  return t;
}();

// c must be below 0xA0, the length of the table; for 0x20 to 0x7E the result is empty.
std::string_view escape_of(char32_t c) { return {kControlEscapes.text[c].data(), kControlEscapes.size[c]}; }

}  // namespace

std::string_view control_escape(char32_t c) { return escape_of(c); }

void append_one_line(std::string& out, std::string_view text) {
  auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
  for (size_t pos = 0; pos < text.size();) {
    size_t run = next_to_escape(text, pos);
    out.append(text.substr(pos, run - pos));
    pos = run;
    if (pos == text.size()) break;
    unsigned char b = byte(pos);
    if (b < 0x20 || b == 0x7F) {
      out += escape_of(b);
    } else if (b == 0xC2 && pos + 1 < text.size() && byte(pos + 1) >= 0x80 && byte(pos + 1) <= 0x9F) {
      // After C2 the second byte equals the code point itself: C2 9B is U+009B and gives \x9b. pos
      // moves onto that byte here and past it at the end of the loop.
      out += escape_of(byte(++pos));
    } else if (b == 0xE2 && pos + 2 < text.size() && byte(pos + 1) == 0x80 &&
               (byte(pos + 2) == 0xA8 || byte(pos + 2) == 0xA9)) {
      out += byte(pos + 2) == 0xA8 ? "\\u2028" : "\\u2029";
      pos += 2;
    } else {
      // A C2 or E2 that begins some other character is copied alone. The continuation bytes after
      // it are not in kMayEscape, so they go out with the next run.
      out += static_cast<char>(b);
    }
    ++pos;
  }
}

std::string quote(std::string_view text) {
  std::string out;
  append_quoted(out, text);
  return out;
}

std::string format_float(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  if (d == 0) return std::signbit(d) ? "-0.0" : "0.0";
  // Shortest round-trip digits, then placed the way the clients' language prints them.
  char buf[64];
  // Without a precision, to_chars gives the fewest digits that read back as d: 1234.5 becomes
  // 1.2345e+03, which leaves digits "12345" and exponent 3.
  auto res = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::scientific);
  std::string sci(buf, res.ptr);
  bool negative = sci[0] == '-';
  if (negative) sci.erase(0, 1);
  size_t e = sci.find('e');
  int exponent = std::stoi(sci.substr(e + 1));
  std::string digits;
  for (char c : sci.substr(0, e))
    if (c != '.') digits += c;
  std::string out = negative ? "-" : "";
  // Magnitudes from 0.0001 up to, but not including, 1e16 are written without an exponent. 1234.5
  // has point 4 and splits into 1234 and 5; 0.0001 has point -3 and gets three zeros after "0.".
  if (exponent >= -4 && exponent < 16) {
    int point = exponent + 1;  // digits before the decimal point
    if (point <= 0) {
      out += "0." + std::string(-point, '0') + digits;
    } else if (point >= static_cast<int>(digits.size())) {
      // 100.0 has digits "1" and point 3, so two zeros are added. The ".0" keeps a whole float
      // distinct from an integer.
      out += digits + std::string(point - digits.size(), '0') + ".0";
    } else {
      out += digits.substr(0, point) + "." + digits.substr(point);
    }
  } else {
    // Digits "15" with exponent 16 give 1.5e+16; a single digit takes no point, as in 1e-05.
    out += digits.substr(0, 1);
    if (digits.size() > 1) out += "." + digits.substr(1);
    char ebuf[16];
    std::snprintf(ebuf, sizeof ebuf, "e%c%02d", exponent < 0 ? '-' : '+', std::abs(exponent));
    out += ebuf;
  }
  return out;
}

// The depth of calls follows the nesting of v, as lists and maps recurse for their members.
void append_repr(std::string& out, const Value& v) {
  switch (v.kind()) {
    case Value::Kind::Nil: out += "None"; break;
    case Value::Kind::Bool: out += v.as_bool() ? "True" : "False"; break;
    case Value::Kind::Int: out += std::to_string(v.as_int()); break;
    case Value::Kind::Float: out += format_float(v.as_float()); break;
    case Value::Kind::Text: append_quoted(out, v.as_text()); break;
    case Value::Kind::DateTime: out += datetime_repr(v.as_datetime()); break;
    case Value::Kind::Duration: out += duration_repr(v.as_duration()); break;
    case Value::Kind::Binary:
      out += 'b';
      append_quoted(out, v.as_binary().bytes);
      break;
    case Value::Kind::Node: out += v.as_element().str(); break;
    case Value::Kind::List: {
      out += '[';
      bool first = true;
      for (const auto& m : v.as_list()) {
        if (!first) out += ", ";
        first = false;
        append_repr(out, m);
      }
      out += ']';
      break;
    }
    case Value::Kind::Map: {
      out += '{';
      bool first = true;
      for (const auto& [k, m] : v.as_map()) {
        if (!first) out += ", ";
        first = false;
        append_quoted(out, k);
        out += ": ";
        append_repr(out, m);
      }
      out += '}';
      break;
    }
  }
}

std::string repr(const Value& v) {
  std::string out;
  append_repr(out, v);
  return out;
}

// Only the outermost value is written plainly: the text a gives a, but a list holding it gives
// ['a'], because repr handles the members. Date-times and durations likewise have a plain form
// here and their repr form inside a container.
std::string plain_text(const Value& v) {
  if (v.is_text()) return v.as_text();
  if (v.is_datetime()) return datetime_text(v.as_datetime());
  if (v.is_duration()) return duration_text(v.as_duration());
  return repr(v);
}

namespace {
icu::UnicodeString unicode_of(std::string_view text) {
  // Ill-formed UTF-8 turns into U+FFFD here, so the case functions do not preserve such bytes.
  return icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
}
std::string utf8_of(const icu::UnicodeString& text) {
  std::string out;
  text.toUTF8String(out);
  return out;
}
}  // namespace

std::string_view trim(std::string_view text, std::string_view blanks) {
  size_t first = text.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  // A character outside blanks exists at this point, so find_last_not_of succeeds: "  ab " trimmed
  // of spaces has first 2 and last 3, giving length 2.
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

std::string bare_class_name(const std::type_info& type) {
  int status = 0;
  char* demangled = abi::__cxa_demangle(type.name(), nullptr, nullptr, &status);
  std::string name = status == 0 && demangled ? demangled : type.name();
  // __cxa_demangle allocates with malloc, so the buffer is freed here, after name has copied it.
  // On failure the pointer is null, which free accepts, and name holds type.name() as it is.
  std::free(demangled);
  auto colon = name.rfind("::");
  return colon == std::string::npos ? name : name.substr(colon + 2);
}

// ICU's default locale follows LANG and LC_ALL, so the root locale is named each time.
std::string lower_case(std::string_view text) { return utf8_of(unicode_of(text).toLower(icu::Locale::getRoot())); }

std::string upper_case(std::string_view text) { return utf8_of(unicode_of(text).toUpper(icu::Locale::getRoot())); }

}  // namespace ostrel
