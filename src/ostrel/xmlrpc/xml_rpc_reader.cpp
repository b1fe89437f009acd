// Reading of XML-RPC documents: method calls for the server, answers for the client
// proxy. One pass over the document through XmlScanner, each value built as it is read;
// containers nest through an explicit stack, since clients choose how deep.
#include <locale.h>

#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ostrel/core/datetime.hpp"
#include "ostrel/core/text.hpp"
#include "ostrel/exceptions/ostrel_faults.hpp"
#include "ostrel/xmlrpc/utf8_check.hpp"
#include "ostrel/xmlrpc/xml_rpc_codec.hpp"
#include "ostrel/xmlrpc/xml_scanner.hpp"

namespace ostrel::rpc {

namespace {

constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";
constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

constexpr std::string_view kBlanks = " \t\r\n";

int64_t read_int(std::string_view raw) {
  std::string_view s = trim(raw, kBlanks);
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  int64_t v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec == std::errc::result_out_of_range) {
    throw XmlRpcError("integer out of range: " + quote(raw));
  }
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) {
    throw XmlRpcError("invalid integer: " + quote(raw));
  }
  return v;
}

double read_double(std::string_view raw) {
  std::string_view s = trim(raw, kBlanks);
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec == std::errc::result_out_of_range) {
    // Python reads an overflowing literal as infinity and an underflowing one as 0 (or the
    // nearest subnormal); strtod says which, in the C locale whatever the process's is.
    static const locale_t c_locale = newlocale(LC_ALL_MASK, "C", nullptr);
    v = strtod_l(std::string(s).c_str(), nullptr, c_locale);
  } else if (s.empty() || ec != std::errc() || end != s.data() + s.size()) {
    throw XmlRpcError("invalid double: " + quote(raw));
  }
  return v;
}

bool read_bool(std::string_view s) {
  if (s == "0") return false;
  if (s == "1") return true;
  throw XmlRpcError("bad boolean value: " + quote(s));
}

int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// "YYYYMMDDTHH:MM:SS" or "YYYY-MM-DDTHH:MM:SS".
DateTime read_datetime(std::string_view raw) {
  std::string_view s = trim(raw, kBlanks);
  const char* pattern = s.size() == 19 ? "dddd-dd-ddTdd:dd:dd" : "ddddddddTdd:dd:dd";
  bool ok = std::strlen(pattern) == s.size();
  std::array<int, 14> digits{};  // as many as either pattern holds
  size_t count = 0;
  for (size_t i = 0; ok && i < s.size(); ++i) {
    if (pattern[i] == 'd') {
      ok = s[i] >= '0' && s[i] <= '9';
      digits[count++] = s[i] - '0';
    } else {
      ok = s[i] == pattern[i];
    }
  }
  if (ok) {
    auto num = [&](size_t at, size_t n) {
      int v = 0;
      for (size_t i = at; i < at + n; ++i) v = v * 10 + digits[i];
      return v;
    };
    CivilTime c{num(0, 4), num(4, 2), num(6, 2), num(8, 2), num(10, 2), num(12, 2), 0};
    if (c.year >= 1 && c.month >= 1 && c.month <= 12 && c.day >= 1 &&
        c.day <= days_in_month(c.year, c.month) && c.hour <= 23 && c.minute <= 59 &&
        c.second <= 59) {
      return make_datetime(c);
    }
  }
  throw XmlRpcError("invalid dateTime.iso8601: " + quote(raw));
}

Binary read_base64(std::string_view s) {
  static const auto table = [] {
    std::array<int8_t, 256> t{};
    t.fill(-1);
    for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kBase64Alphabet[i])] = int8_t(i);
    return t;
  }();
  Binary out;
  uint32_t acc = 0;
  int bits = 0;
  size_t padding = 0;
  for (char ch : s) {
    if (ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n') continue;
    if (ch == '=') {
      ++padding;
      continue;
    }
    int8_t v = table[static_cast<unsigned char>(ch)];
    if (v < 0 || padding > 0) throw XmlRpcError("invalid base64 data");
    acc = (acc << 6) | uint32_t(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.bytes += static_cast<char>((acc >> bits) & 0xFF);
    }
  }
  // Leftover bits must be the zero fill of a final group of two or three characters.
  if (bits >= 6 || padding > 2 || (acc & ((1u << bits) - 1)) != 0) {
    throw XmlRpcError("invalid base64 data");
  }
  return out;
}

// Python's client sends NUL unescaped like the other control characters; XML cannot
// carry it, so it reads as U+FFFD.
void replace_nul(std::string& text) {
  if (text.find('\0') == std::string::npos) return;
  std::string clean;
  clean.reserve(text.size() + 16);
  for (char c : text) {
    if (c == '\0') {
      clean += kReplacementUtf8;
    } else {
      clean += c;
    }
  }
  text = std::move(clean);
}

// Reads <value> elements with all that they hold.
class ValueReader {
 public:
  explicit ValueReader(XmlScanner& xml) : xml_(xml), stack_(frames()) { stack_.clear(); }

  // The element just started, which must be a <value>, read into slot.
  void read(Value& slot) {
    begin(slot, 0);
    while (!stack_.empty()) {
      Frame& top = stack_.back();
      Value* target = top.target;
      if (!xml_.next_child(top.depth)) {
        // The container has closed: then the rest of its <value>, and of its member.
        Frame done = top;
        stack_.pop_back();
        xml_.skip_to_end(done.value_depth);
        close_member(done.member_depth);
      } else if (target->is_list()) {
        List& list = target->as_list();
        list.emplace_back();
        begin(list.back(), 0);
      } else {
        read_member(target->as_map());
      }
    }
  }

 private:
  // A container being filled: the element whose children are read (<data>, <struct>),
  // the <value> that holds it and the <member> that holds that, if any (0: none).
  struct Frame {
    Value* target;
    size_t depth;
    size_t value_depth;
    size_t member_depth;
  };

  // One stack per thread, kept from document to document.
  static std::vector<Frame>& frames() {
    thread_local std::vector<Frame> kept;
    return kept;
  }

  // The <value> just started: a scalar is read whole, a container pushes a frame.
  void begin(Value& slot, size_t member_depth) {
    if (xml_.local_name() != "value") {
      throw XmlRpcError("expected <value>, found <" + std::string(xml_.name()) + ">");
    }
    size_t depth = xml_.depth();
    // The first element inside gives the type; without one, the text is a string.
    std::string text;
    XmlScanner::Token token;
    while ((token = xml_.next()) == XmlScanner::Token::Text) text += xml_.text();
    if (token == XmlScanner::Token::End) {
      replace_nul(text);
      slot = std::move(text);
      return close_member(member_depth);
    }
    std::string_view type = xml_.local_name();
    if (type == "array") {
      if (!xml_.next_child(depth + 1) || xml_.local_name() != "data") throw XmlRpcError("<array> without <data>");
      slot = List{};
      return push({&slot, depth + 2, depth, member_depth});
    }
    if (type == "struct") {
      slot = Mapping{};
      return push({&slot, depth + 1, depth, member_depth});
    }
    if (type != "nil" && !is_scalar(type)) throw XmlRpcError("unknown type <" + std::string(xml_.name()) + ">");
    // type points into the document, which holds still while the scanner reads on.
    text.clear();
    xml_.append_text(depth + 1, text);
    if (type == "nil") {
      slot = Value();
    } else if (type == "string") {
      replace_nul(text);
      slot = std::move(text);
    } else {
      slot = scalar(type, text);
    }
    xml_.skip_to_end(depth);
    close_member(member_depth);
  }

  static bool is_scalar(std::string_view type) {
    for (std::string_view t : {"string", "int", "i4", "i8", "boolean", "double", "dateTime.iso8601", "base64"}) {
      if (type == t) return true;
    }
    return false;
  }

  static Value scalar(std::string_view type, std::string_view text) {
    if (type == "boolean") return read_bool(text);
    if (type == "double") return read_double(text);
    if (type == "dateTime.iso8601") return read_datetime(text);
    if (type == "base64") return read_base64(text);
    return read_int(text);
  }

  // The <member> just started: its <name>, then its <value>.
  void read_member(Mapping& map) {
    if (xml_.local_name() != "member") {
      throw XmlRpcError("expected <member>, found <" + std::string(xml_.name()) + ">");
    }
    size_t depth = xml_.depth();
    if (!xml_.next_child(depth) || xml_.local_name() != "name") throw XmlRpcError("<member> needs <name> and <value>");
    std::string key;
    xml_.append_text(depth + 1, key);
    replace_nul(key);
    if (!xml_.next_child(depth)) throw XmlRpcError("<member> needs <name> and <value>");
    Value& slot = map[key];
    slot = Value();
    begin(slot, depth);
  }

  void push(Frame frame) {
    stack_.push_back(frame);
    if (stack_.size() > kMaxNesting) throw XmlRpcError("values nested too deeply");
  }

  // What follows the value in its member, if it has one.
  void close_member(size_t member_depth) {
    if (member_depth > 0) xml_.skip_to_end(member_depth);
  }

  XmlScanner& xml_;
  std::vector<Frame>& stack_;
};

// True when the declaration names Latin-1.
bool declares_latin1(std::string_view body) {
  if (!body.starts_with("<?xml")) return false;
  std::string_view decl = body.substr(0, body.find("?>"));
  size_t at = decl.find("encoding");
  size_t open = at == std::string_view::npos ? at : decl.find_first_of("'\"", at);
  if (open == std::string_view::npos) return false;
  size_t close = decl.find(decl[open], open + 1);
  if (close == std::string_view::npos) return false;
  std::string name = lower_case(decl.substr(open + 1, close - open - 1));
  return name == "iso-8859-1" || name == "latin1" || name == "latin-1";
}

// The body as UTF-8: as it is (checked), or decoded from Latin-1 into copy.
std::span<char> utf8_body(std::span<char> body, std::string& copy) {
  std::string_view text(body.data(), body.size());
  if (declares_latin1(text)) {
    copy.reserve(text.size() * 2);
    for (char c : text) append_utf8(copy, char32_t(static_cast<unsigned char>(c)));
    return {copy.data(), copy.size()};
  }
  if (auto fault = utf8_fault(text)) throw ExpatError(*fault);
  return body;
}

// Reads the root element, which must be named root.
void open_root(XmlScanner& xml, std::string_view root) {
  if (xml.next() != XmlScanner::Token::Start || xml.local_name() != root) {
    throw XmlRpcError("expected <" + std::string(root) + ">");
  }
}

void close_document(XmlScanner& xml) {
  if (xml.next() != XmlScanner::Token::Eof) throw XmlRpcError("more after the root element");
}

// The <params> just started (under the root): the value of each <param>, appended to out.
void read_params(XmlScanner& xml, List& out) {
  while (xml.next_child(2)) {
    if (xml.local_name() != "param" || !xml.next_child(3)) throw XmlRpcError("<param> needs a <value>");
    out.emplace_back();
    ValueReader(xml).read(out.back());
    xml.skip_to_end(3);
  }
}

}  // namespace

void parse_method_call(std::span<char> body, MethodCall& call) {
  call.method.clear();
  call.params.clear();
  std::string copy;
  XmlScanner xml(utf8_body(body, copy));
  open_root(xml, "methodCall");
  bool named = false;
  while (xml.next_child(1)) {
    std::string_view name = xml.local_name();
    if (name == "methodName") {
      call.method.clear();  // the last name counts; its storage is reused
      xml.append_text(2, call.method);
      replace_nul(call.method);
      named = true;
    } else if (name == "params") {
      read_params(xml, call.params);
    } else {
      throw XmlRpcError("unexpected <" + std::string(xml.name()) + "> in <methodCall>");
    }
  }
  close_document(xml);
  if (!named) throw XmlRpcError("<methodCall> without <methodName>");
}

MethodCall parse_method_call(std::string body) {
  MethodCall call;
  parse_method_call(std::span<char>(body.data(), body.size()), call);
  return call;
}

Value parse_method_response(std::string body) {
  std::string copy;
  XmlScanner xml(utf8_body(std::span<char>(body.data(), body.size()), copy));
  open_root(xml, "methodResponse");
  const char* one = "<methodResponse> holds one <params> or one <fault>";
  if (!xml.next_child(1)) throw XmlRpcError(one);
  if (xml.local_name() == "params") {
    List params;
    read_params(xml, params);
    if (xml.next_child(1)) throw XmlRpcError(one);
    close_document(xml);
    if (params.size() != 1) throw XmlRpcError("an answer holds one <param>, not " + std::to_string(params.size()));
    return std::move(params.front());
  }
  if (xml.local_name() != "fault") throw XmlRpcError(one);
  if (!xml.next_child(2)) throw XmlRpcError("<fault> without <value>");
  Value fault;
  ValueReader(xml).read(fault);
  xml.skip_to_end(2);
  if (xml.next_child(1)) throw XmlRpcError(one);
  close_document(xml);
  const Value* code = fault.is_map() ? fault.as_map().find("faultCode") : nullptr;
  const Value* text = fault.is_map() ? fault.as_map().find("faultString") : nullptr;
  if (!code || !code->is_int() || !text) throw XmlRpcError("<fault> needs faultCode and faultString");
  throw Fault(static_cast<int>(code->as_int()), *text);
}

}  // namespace ostrel::rpc
