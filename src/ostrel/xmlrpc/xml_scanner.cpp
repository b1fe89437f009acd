/*
 * Turns a mutable buffer into tokens, one for each call of next(), which looks at the byte under
 * pos_ and hands over to the reader of a start tag, an end tag or text. Names and texts are views
 * into the buffer itself; decoding rewrites only bytes of character data, so the names held in
 * open_ stay intact. That stack of names drives the tag matching, the end of the root and depth().
 * next_child, skip_to_end and append_text are loops over next() that compare depth() with the
 * depth the caller noted at a Start.
 */
#include "ostrel/xmlrpc/xml_scanner.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "ostrel/core/text.hpp"
#include "ostrel/xmlrpc/xml_rpc_codec.hpp"

namespace ostrel::rpc {

namespace {

// Classes of bytes, looked up in one table.
enum : uint8_t { kSpace = 1, kEndsName = 2, kStartsName = 4, kEndsText = 8 };

// Letters, '_', ':' and bytes from 0x80 up may start a name. Digits, '-' and '.' keep class 0, so
// they continue a name but cannot begin one. '<' and '\r' carry two or more classes, which is why
// their text bit is or-ed in after the plain assignments.
constexpr std::array<uint8_t, 256> kClasses = [] {
  std::array<uint8_t, 256> t{};
  for (unsigned char c : std::string_view(" \t\r\n")) t[c] = kSpace | kEndsName;
  for (unsigned char c : std::string_view("/>=<\"'&!?")) t[c] = kEndsName;
  t['<'] |= kEndsText;
  t['&'] |= kEndsText;
  t['\r'] |= kEndsText;
  for (int c = 0; c < 256; ++c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' || c >= 0x80) t[c] = kStartsName;
  }
  return t;
}();

bool is_space(char c) { return kClasses[static_cast<unsigned char>(c)] & kSpace; }
// Blanks and the characters of markup end a name.
bool ends_name(char c) { return kClasses[static_cast<unsigned char>(c)] & kEndsName; }
bool starts_name(char c) { return kClasses[static_cast<unsigned char>(c)] & kStartsName; }

// The UTF-8 form of a character reference, written at out; its length, or 0 when the
// reference names no character.
size_t write_code_point(uint32_t c, char* out) {
  // Surrogates and values above 0x10FFFF are no characters; 0 passes and gives a NUL byte.
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) return 0;
  std::string utf8;  // four bytes at most: no allocation
  append_utf8(utf8, char32_t(c));
  std::memcpy(out, utf8.data(), utf8.size());
  return utf8.size();
}

// Line ends as XML reads them: CR LF and a lone CR become LF. Compacts text in place and
// answers its new length.
size_t normalise_line_ends(char* text, size_t size) {
  char* out = text;
  for (size_t i = 0; i < size; ++i) {
    if (text[i] != '\r') {
      *out++ = text[i];
    } else {
      *out++ = '\n';
      // Steps over the LF of a pair, so that CR LF gives one LF and not two.
      if (i + 1 < size && text[i + 1] == '\n') ++i;
    }
  }
  return size_t(out - text);
}

int digit_value(char d, bool hex) {
  if (d >= '0' && d <= '9') return d - '0';
  if (hex && d >= 'a' && d <= 'f') return d - 'a' + 10;
  if (hex && d >= 'A' && d <= 'F') return d - 'A' + 10;
  return -1;
}

// Kept from document to document, so that reading allocates nothing once warm.
std::vector<std::string_view>& open_names() {
  // The vector outlives each scanner and is handed out by reference, so a second scanner on the
  // same thread would clear the first one's stack.
  thread_local std::vector<std::string_view> names;
  return names;
}

}  // namespace

XmlScanner::XmlScanner(std::span<char> doc) : doc_(doc.data()), size_(doc.size()), open_(open_names()) {
  // Names left by an earlier document may point into memory that is gone; clear() drops them
  // unread and keeps the capacity.
  open_.clear();
  // A UTF-8 byte order mark would otherwise count as text outside the root element.
  if (size_ >= 3 && std::memcmp(doc_, "\xEF\xBB\xBF", 3) == 0) pos_ = 3;
}

std::string_view XmlScanner::local_name() const {
  size_t colon = name_.rfind(':');
  return colon == std::string_view::npos ? name_ : name_.substr(colon + 1);
}

void XmlScanner::fail(const char* what) const {
  throw XmlRpcError(std::string("not well-formed XML: ") + what + " at offset " + std::to_string(pos_));
}

// Answers size_ when nothing is found. A real match starts below size_, so callers can test for
// that one value.
size_t XmlScanner::find(std::string_view what, size_t from) const {
  size_t at = std::string_view(doc_, size_).find(what, from);
  return at == std::string_view::npos ? size_ : at;
}

XmlScanner::Token XmlScanner::next() {
  // The End owed by a self-closing tag. name_ still holds its name, and that name was never
  // pushed, so an empty stack here means the root itself was self-closing.
  if (pending_end_) {
    pending_end_ = false;
    if (open_.empty()) root_done_ = true;
    return Token::End;
  }
  // Comments, processing instructions and the DOCTYPE yield no token; the loop goes round to the
  // markup behind them.
  for (;;) {
    if (pos_ >= size_) {
      if (!open_.empty()) fail("unclosed element");
      if (!root_done_) fail("no element found");
      return Token::Eof;
    }
    if (doc_[pos_] != '<') {
      if (!open_.empty()) return text_run();
      // Outside the root only blanks may stand.
      while (pos_ < size_ && is_space(doc_[pos_])) ++pos_;
      if (pos_ < size_ && doc_[pos_] != '<') fail("text outside the root element");
      continue;
    }
    char second = pos_ + 1 < size_ ? doc_[pos_ + 1] : '\0';
    if (second == '/') return end_tag();
    if (second != '?' && second != '!') return start_tag();
    std::string_view rest(doc_ + pos_, size_ - pos_);
    if (second == '?') {
      size_t end = find("?>", pos_ + 2);
      if (end == size_) fail("unclosed processing instruction");
      if (rest.size() < 3 || !starts_name(rest[2])) fail("invalid processing instruction");
      pos_ = end + 2;
    } else if (rest.starts_with("<!--")) {
      // The search starts behind the opening "<!--", so its own dashes cannot close it: "<!-->" is
      // still open.
      size_t end = find("-->", pos_ + 4);
      if (end == size_) fail("unclosed comment");
      pos_ = end + 3;
    } else if (rest.starts_with("<![CDATA[")) {
      if (open_.empty()) fail("CDATA outside the root element");
      size_t end = find("]]>", pos_ + 9);
      if (end == size_) fail("unclosed CDATA section");
      char* data = doc_ + pos_ + 9;
      // Only line ends change here; '&' stays as it is. The view may be shorter than the section,
      // and pos_ is set from the old end, past the leftover bytes.
      text_ = std::string_view(data, normalise_line_ends(data, end - pos_ - 9));
      pos_ = end + 3;
      return Token::Text;
    } else if (rest.starts_with("<!DOCTYPE")) {
      if (!open_.empty() || root_done_) fail("misplaced DOCTYPE");
      skip_doctype();
    } else {
      fail("invalid markup");
    }
  }
}

XmlScanner::Token XmlScanner::start_tag() {
  if (root_done_) fail("junk after the root element");
  size_t begin = ++pos_;
  if (pos_ >= size_ || !starts_name(doc_[pos_])) fail("invalid start tag");
  while (pos_ < size_ && !ends_name(doc_[pos_])) ++pos_;
  name_ = std::string_view(doc_ + begin, pos_ - begin);
  // Short way for a tag without attributes or blanks.
  if (pos_ < size_ && doc_[pos_] == '>') {
    ++pos_;
    open_.push_back(name_);
    return Token::Start;
  }
  // Attributes: name = "value" or 'value', each after a blank.
  for (;;) {
    // Where the blanks began. If pos_ has not moved from here, no blank separates the attribute
    // from what stands before it, as in <a b="1"c="2">, which is refused at c.
    size_t blanks = pos_;
    while (pos_ < size_ && is_space(doc_[pos_])) ++pos_;
    if (pos_ >= size_) fail("unclosed start tag");
    if (doc_[pos_] == '>') {
      ++pos_;
      open_.push_back(name_);
      return Token::Start;
    }
    if (doc_[pos_] == '/') {
      if (pos_ + 1 >= size_ || doc_[pos_ + 1] != '>') fail("invalid start tag");
      pos_ += 2;
      // The name is not pushed; depth() counts the element through this flag until its End is
      // given.
      pending_end_ = true;
      return Token::Start;
    }
    if (blanks == pos_ || !starts_name(doc_[pos_])) fail("invalid attribute");
    while (pos_ < size_ && !ends_name(doc_[pos_])) ++pos_;
    while (pos_ < size_ && is_space(doc_[pos_])) ++pos_;
    if (pos_ >= size_ || doc_[pos_] != '=') fail("attribute without value");
    ++pos_;
    while (pos_ < size_ && is_space(doc_[pos_])) ++pos_;
    if (pos_ >= size_ || (doc_[pos_] != '"' && doc_[pos_] != '\'')) fail("attribute value without quotes");
    char quote = doc_[pos_++];
    while (pos_ < size_ && doc_[pos_] != quote) {
      if (doc_[pos_] == '<') fail("'<' in an attribute value");
      ++pos_;
    }
    if (pos_ >= size_) fail("unclosed attribute value");
    ++pos_;
  }
}

XmlScanner::Token XmlScanner::end_tag() {
  size_t begin = pos_ += 2;
  while (pos_ < size_ && !ends_name(doc_[pos_])) ++pos_;
  name_ = std::string_view(doc_ + begin, pos_ - begin);
  while (pos_ < size_ && is_space(doc_[pos_])) ++pos_;
  if (pos_ >= size_ || doc_[pos_] != '>') fail("invalid end tag");
  // Names are compared as written, prefix included.
  if (open_.empty() || open_.back() != name_) fail("mismatched tag");
  ++pos_;
  open_.pop_back();
  if (open_.empty()) root_done_ = true;
  return Token::End;
}

XmlScanner::Token XmlScanner::text_run() {
  size_t end = pos_;
  while (end < size_ && !(kClasses[static_cast<unsigned char>(doc_[end])] & kEndsText)) ++end;
  char* begin = doc_ + pos_;
  // Without a reference or CR the text is a view of the source, with nothing copied. Text that
  // runs to the end of the buffer is returned too; the following next() then reports the unclosed
  // element.
  if (end == size_ || doc_[end] == '<') {
    text_ = std::string_view(begin, end - pos_);
    pos_ = end;
    return Token::Text;
  }
  // References and line ends are decoded in place: a decoded text is never longer than its
  // source. A reference to CR stays CR; only CR in the source is a line end.
  char* out = doc_ + end;
  const char* lt = static_cast<const char*>(std::memchr(out, '<', size_ - end));
  end = lt ? size_t(lt - doc_) : size_;
  pos_ = size_t(out - doc_);
  while (pos_ < end) {
    if (doc_[pos_] == '\r') {
      *out++ = '\n';
      pos_ += pos_ + 1 < end && doc_[pos_ + 1] == '\n' ? 2 : 1;
      continue;
    }
    if (doc_[pos_] != '&') {
      *out++ = doc_[pos_++];
      continue;
    }
    // The window of 12 bytes holds '&', up to 10 characters and ';'. The longest plain forms, such
    // as "&#x10FFFF;", take 10 bytes, and a stray '&' does not set off a search through the whole
    // text.
    size_t semi = std::string_view(doc_ + pos_, std::min<size_t>(end - pos_, 12)).find(';');
    if (semi == std::string_view::npos) fail("invalid reference");
    std::string_view ref(doc_ + pos_ + 1, semi - 1);
    static constexpr std::pair<std::string_view, char> kNamed[] = {
        {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"quot", '"'}, {"apos", '\''}};
    size_t length = 0;
    for (const auto& [named, c] : kNamed) {
      if (ref == named) {
        *out = c;
        length = 1;
      }
    }
    if (length == 0 && ref.size() > 1 && ref[0] == '#') {
      bool hex = ref[1] == 'x';
      std::string_view digits = ref.substr(hex ? 2 : 1);
      uint32_t c = 0;
      bool ok = !digits.empty();
      for (char d : digits) {
        int v = digit_value(d, hex);
        // The bound is tested before each digit is added, so c * 16 + 15 still fits 32 bits while
        // ok holds; once false, ok stays false. "&#x41;" gives 4, then 4 * 16 + 1 = 65, 'A'.
        ok = ok && v >= 0 && c <= 0x10FFFF;
        c = c * (hex ? 16 : 10) + uint32_t(v < 0 ? 0 : v);
      }
      if (ok) length = write_code_point(c, out);
    }
    if (length == 0) fail("invalid reference");
    out += length;
    // For "&amp;" semi is 4: five bytes are read and one is written.
    pos_ += semi + 1;
  }
  text_ = std::string_view(begin, size_t(out - begin));
  return Token::Text;
}

void XmlScanner::skip_doctype() {
  // To the '>' that closes it, past quoted texts and an internal subset in brackets.
  int brackets = 0;
  for (pos_ += 9; pos_ < size_; ++pos_) {
    char c = doc_[pos_];
    if (c == '"' || c == '\'') {
      size_t end = std::string_view(doc_, size_).find(c, pos_ + 1);
      if (end == std::string_view::npos) break;
      pos_ = end;
    } else if (c == '[') {
      ++brackets;
    } else if (c == ']') {
      --brackets;
    } else if (c == '>' && brackets <= 0) {
      ++pos_;
      return;
    }
  }
  fail("unclosed DOCTYPE");
}

// A Start at whatever depth counts, so the caller reads each child to its end before asking again,
// or it is given the grandchildren. The End of a child leaves depth() at d; only the element's own
// End brings it below.
bool XmlScanner::next_child(size_t d) {
  for (;;) {
    Token t = next();
    if (t == Token::Start) return true;
    if (t == Token::End && depth() < d) return false;
  }
}

// Returns at once if the element has already closed. The loop cannot run into Eof while an element
// is open, because next() throws there.
void XmlScanner::skip_to_end(size_t d) {
  while (depth() >= d) next();
}

void XmlScanner::append_text(size_t d, std::string& out) {
  for (;;) {
    Token t = next();
    if (t == Token::Text) {
      out += text_;
    } else if (t == Token::Start) {
      // Just after a Start, depth() is the nested element's own depth, so this stops behind its
      // End and the loop goes on with the outer text.
      skip_to_end(depth());
    } else if (depth() < d) {
      return;
    }
  }
}

}  // namespace ostrel::rpc
