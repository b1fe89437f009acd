#include "ostrel/xmlrpc/xml_rpc_codec.hpp"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include <pugixml.hpp>

#include "ostrel/core/datetime.hpp"
#include "ostrel/core/text.hpp"
#include "ostrel/core/xml_printer.hpp"
#include "ostrel/exceptions/ostrel_faults.hpp"
#include "ostrel/xmlrpc/utf8_check.hpp"

namespace ostrel::rpc {

namespace {

constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";
constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// ---------------------------------------------------------------- reading

std::string_view local_name(const pugi::xml_node& node) {
  std::string_view name = node.name();
  size_t colon = name.rfind(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

pugi::xml_node first_element(const pugi::xml_node& node) {
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_element) return child;
  }
  return {};
}

pugi::xml_node next_element(const pugi::xml_node& node) {
  for (pugi::xml_node sib = node.next_sibling(); sib; sib = sib.next_sibling()) {
    if (sib.type() == pugi::node_element) return sib;
  }
  return {};
}

// The character data directly inside node (text and CDATA sections).
void append_text(std::string& out, const pugi::xml_node& node) {
  for (pugi::xml_node child = node.first_child(); child; child = child.next_sibling()) {
    if (child.type() == pugi::node_pcdata || child.type() == pugi::node_cdata) {
      out += child.value();
    }
  }
}

std::string text_of(const pugi::xml_node& node) {
  std::string out;
  append_text(out, node);
  return out;
}

std::string_view trim(std::string_view s) {
  constexpr std::string_view blanks = " \t\r\n";
  size_t first = s.find_first_not_of(blanks);
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(blanks) - first + 1);
}

int64_t read_int(std::string_view raw) {
  std::string_view s = trim(raw);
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
  std::string_view s = trim(raw);
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec == std::errc::result_out_of_range) {
    // Python reads an overflowing literal as infinity and an underflowing one as 0.
    v = std::strtod(std::string(s).c_str(), nullptr);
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
  std::string_view s = trim(raw);
  const char* pattern = s.size() == 19 ? "dddd-dd-ddTdd:dd:dd" : "ddddddddTdd:dd:dd";
  bool ok = std::strlen(pattern) == s.size();
  std::vector<int> digits;
  for (size_t i = 0; ok && i < s.size(); ++i) {
    if (pattern[i] == 'd') {
      ok = s[i] >= '0' && s[i] <= '9';
      digits.push_back(s[i] - '0');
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

// A container being filled while its children are read.
struct ReadFrame {
  pugi::xml_node next;  // next <value> (arrays) or <member> (structs) to read
  Value* target;
};

// Reads the <value> node into slot; a container pushes a frame for its children.
void read_one(const pugi::xml_node& value, Value& slot, std::vector<ReadFrame>& stack) {
  if (local_name(value) != "value") {
    throw XmlRpcError("expected <value>, found <" + std::string(value.name()) + ">");
  }
  pugi::xml_node typed = first_element(value);
  if (!typed) {
    slot = text_of(value);
    return;
  }
  std::string_view type = local_name(typed);
  if (type == "string") {
    slot = text_of(typed);
  } else if (type == "int" || type == "i4" || type == "i8") {
    slot = read_int(text_of(typed));
  } else if (type == "boolean") {
    slot = read_bool(text_of(typed));
  } else if (type == "double") {
    slot = read_double(text_of(typed));
  } else if (type == "dateTime.iso8601") {
    slot = read_datetime(text_of(typed));
  } else if (type == "base64") {
    slot = read_base64(text_of(typed));
  } else if (type == "nil") {
    slot = Value();
  } else if (type == "array") {
    pugi::xml_node data = first_element(typed);
    if (!data || local_name(data) != "data") throw XmlRpcError("<array> without <data>");
    slot = List{};
    stack.push_back({first_element(data), &slot});
  } else if (type == "struct") {
    slot = Mapping{};
    stack.push_back({first_element(typed), &slot});
  } else {
    throw XmlRpcError("unknown type <" + std::string(typed.name()) + ">");
  }
  if (stack.size() > kMaxNesting) throw XmlRpcError("values nested too deeply");
}

Value read_value(const pugi::xml_node& value) {
  Value root;
  std::vector<ReadFrame> stack;
  read_one(value, root, stack);
  while (!stack.empty()) {
    ReadFrame& top = stack.back();
    pugi::xml_node node = top.next;
    if (!node) {
      stack.pop_back();
      continue;
    }
    top.next = next_element(node);
    Value* target = top.target;
    if (target->is_list()) {
      List& list = target->as_list();
      list.emplace_back();
      read_one(node, list.back(), stack);
      continue;
    }
    if (local_name(node) != "member") {
      throw XmlRpcError("expected <member>, found <" + std::string(node.name()) + ">");
    }
    pugi::xml_node name = first_element(node);
    pugi::xml_node member_value = name ? next_element(name) : pugi::xml_node();
    if (!name || local_name(name) != "name" || !member_value) {
      throw XmlRpcError("<member> needs <name> and <value>");
    }
    Value& slot = target->as_map()[text_of(name)];
    slot = Value();
    read_one(member_value, slot, stack);
  }
  return root;
}

// ---------------------------------------------------------------- writing

void write_base64(std::string& out, const std::string& bytes) {
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t n = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 |
                 uint8_t(bytes[i + 2]);
    out += kBase64Alphabet[n >> 18];
    out += kBase64Alphabet[(n >> 12) & 63];
    out += kBase64Alphabet[(n >> 6) & 63];
    out += kBase64Alphabet[n & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    uint32_t n = uint32_t(uint8_t(bytes[i])) << 16;
    if (rest == 2) n |= uint32_t(uint8_t(bytes[i + 1])) << 8;
    out += kBase64Alphabet[n >> 18];
    out += kBase64Alphabet[(n >> 12) & 63];
    out += rest == 2 ? kBase64Alphabet[(n >> 6) & 63] : '=';
    out += '=';
  }
}

// answer: the value goes in an answer, where an integer must fit <int>.
void write_scalar(std::string& out, const Value& v, bool answer) {
  switch (v.kind()) {
    case Value::Kind::Nil:
      out += "<value><nil/></value>\n";
      return;
    case Value::Kind::Bool:
      out += v.as_bool() ? "<value><boolean>1</boolean></value>\n"
                         : "<value><boolean>0</boolean></value>\n";
      return;
    case Value::Kind::Int: {
      int64_t i = v.as_int();
      bool small = i >= std::numeric_limits<int32_t>::min() && i <= std::numeric_limits<int32_t>::max();
      if (!small && answer) throw OverflowError("int exceeds XML-RPC limits");
      out += small ? "<value><int>" : "<value><i8>";
      out += std::to_string(i);
      out += small ? "</int></value>\n" : "</i8></value>\n";
      return;
    }
    case Value::Kind::Float: {
      double d = v.as_float();
      if (!std::isfinite(d)) throw ValueError("cannot marshal " + format_float(d) + " as a double");
      out += "<value><double>";
      out += format_float(d);
      out += "</double></value>\n";
      return;
    }
    case Value::Kind::Text:
      out += "<value><string>";
      append_xml_escaped(out, v.as_text(), XmlEscape::Rpc);
      out += "</string></value>\n";
      return;
    case Value::Kind::DateTime:
      out += "<value><dateTime.iso8601>";
      out += format_datetime(v.as_datetime(), "%Y%m%dT%H:%M:%S");
      out += "</dateTime.iso8601></value>\n";
      return;
    case Value::Kind::Binary:
      out += "<value><base64>";
      write_base64(out, v.as_binary().bytes);
      out += "</base64></value>\n";
      return;
    case Value::Kind::Duration:
      throw TypeError("cannot marshal <class 'datetime.timedelta'> objects");
    case Value::Kind::Node:
      throw TypeError("cannot marshal <class '" + v.as_element()._get_type_as_str() + "'> objects");
    case Value::Kind::List:
    case Value::Kind::Map:
      break;
  }
}

// A container being written: its members follow one by one.
struct WriteFrame {
  const Value* container;
  size_t index;
};

void write_value(std::string& out, const Value& root, bool answer) {
  std::vector<WriteFrame> stack;
  auto open = [&](const Value& v) {
    if (v.is_list()) {
      out += "<value><array><data>\n";
    } else if (v.is_map()) {
      out += "<value><struct>\n";
    } else {
      write_scalar(out, v, answer);
      return;
    }
    if (stack.size() >= kMaxNesting) throw ValueError("values nested too deeply to marshal");
    stack.push_back({&v, 0});
  };
  open(root);
  while (!stack.empty()) {
    WriteFrame& top = stack.back();
    const Value& c = *top.container;
    if (c.is_list()) {
      const List& list = c.as_list();
      if (top.index == list.size()) {
        out += "</data></array></value>\n";
        stack.pop_back();
      } else {
        open(list[top.index++]);
      }
      continue;
    }
    const Mapping& map = c.as_map();
    if (top.index > 0) out += "</member>\n";
    if (top.index == map.size()) {
      out += "</struct></value>\n";
      stack.pop_back();
      continue;
    }
    const auto& [key, member] = *(map.begin() + long(top.index++));
    out += "<member>\n<name>";
    append_xml_escaped(out, key, XmlEscape::Rpc);
    out += "</name>\n";
    open(member);
  }
}

// True unless the declaration names Latin-1, which the parser decodes itself.
bool is_utf8_document(std::string_view body) {
  if (!body.starts_with("<?xml")) return true;
  std::string_view decl = body.substr(0, body.find("?>"));
  size_t at = decl.find("encoding");
  if (at == std::string_view::npos) return true;
  size_t open = decl.find_first_of("'\"", at);
  if (open == std::string_view::npos) return true;
  size_t close = decl.find(decl[open], open + 1);
  std::string name = lower_case(decl.substr(open + 1, close == std::string_view::npos ? 0 : close - open - 1));
  return name != "iso-8859-1" && name != "latin1";
}

// Parses body in place into doc and answers its root element, which must be named root.
// copy holds the document instead when the body cannot be parsed where it lies.
pugi::xml_node load_document(std::span<char> body, pugi::xml_document& doc, std::string_view root_name,
                             std::string& copy) {
  std::string_view text(body.data(), body.size());
  if (is_utf8_document(text)) {
    if (auto fault = utf8_fault(text)) throw ExpatError(*fault);
  }
  // Python's client sends NUL unescaped like the other control characters; the parser
  // would read it as the end of the text.
  if (text.find('\0') != std::string_view::npos) {
    copy.reserve(text.size() + 16);
    for (char c : text) {
      if (c == '\0') {
        copy += kReplacementUtf8;
      } else {
        copy += c;
      }
    }
    body = std::span<char>(copy.data(), copy.size());
  }
  // No line-end normalisation: Python's client sends CR unescaped, and it must survive.
  constexpr unsigned kOptions = pugi::parse_escapes | pugi::parse_cdata | pugi::parse_ws_pcdata_single;
  pugi::xml_parse_result parsed = doc.load_buffer_inplace(body.data(), body.size(), kOptions, pugi::encoding_auto);
  if (!parsed) {
    throw XmlRpcError(std::string("not well-formed XML: ") + parsed.description() + " at offset " +
                      std::to_string(parsed.offset));
  }
  pugi::xml_node root = first_element(doc);
  if (!root || local_name(root) != root_name) throw XmlRpcError("expected <" + std::string(root_name) + ">");
  return root;
}

// Appends the values of the <param> elements under params to out.
void read_params(const pugi::xml_node& params, List& out) {
  for (pugi::xml_node param = first_element(params); param; param = next_element(param)) {
    pugi::xml_node value = first_element(param);
    if (local_name(param) != "param" || !value) throw XmlRpcError("<param> needs a <value>");
    out.push_back(read_value(value));
  }
}

constexpr std::string_view kAnswerHead = "<?xml version='1.0'?>\n<methodResponse>\n";
constexpr std::string_view kCallHead = "<?xml version='1.0'?>\n<methodCall>\n<methodName>";

}  // namespace

void parse_method_call(std::span<char> body, MethodCall& call) {
  call.method.clear();
  call.params.clear();
  pugi::xml_document doc;
  std::string copy;
  pugi::xml_node root = load_document(body, doc, "methodCall", copy);
  bool named = false;
  for (pugi::xml_node part = first_element(root); part; part = next_element(part)) {
    std::string_view name = local_name(part);
    if (name == "methodName") {
      call.method.clear();  // the last name counts; its storage is reused
      append_text(call.method, part);
      named = true;
    } else if (name == "params") {
      read_params(part, call.params);
    } else {
      throw XmlRpcError("unexpected <" + std::string(part.name()) + "> in <methodCall>");
    }
  }
  if (!named) throw XmlRpcError("<methodCall> without <methodName>");
}

MethodCall parse_method_call(std::string body) {
  MethodCall call;
  parse_method_call(std::span<char>(body.data(), body.size()), call);
  return call;
}

void write_response(std::string& out, const Value& result) {
  out += kAnswerHead;
  out += "<params>\n<param>\n";
  write_value(out, result, true);
  out += "</param>\n</params>\n</methodResponse>\n";
}

std::string write_response(const Value& result) {
  std::string out;
  write_response(out, result);
  return out;
}

void write_fault(std::string& out, int code, std::string_view text) {
  out += kAnswerHead;
  out += "<fault>\n<value><struct>\n<member>\n<name>faultCode</name>\n<value><int>";
  out += std::to_string(code);
  out += "</int></value>\n</member>\n<member>\n<name>faultString</name>\n<value><string>";
  append_xml_escaped(out, text, XmlEscape::Rpc);
  out += "</string></value>\n</member>\n</struct></value>\n</fault>\n</methodResponse>\n";
}

std::string write_fault(int code, std::string_view text) {
  std::string out;
  write_fault(out, code, text);
  return out;
}

std::string write_method_call(std::string_view method, const List& params) {
  std::string out(kCallHead);
  append_xml_escaped(out, method, XmlEscape::Rpc);
  out += "</methodName>\n<params>\n";
  for (const Value& param : params) {
    out += "<param>\n";
    write_value(out, param, false);
    out += "</param>\n";
  }
  out += "</params>\n</methodCall>\n";
  return out;
}

Value parse_method_response(std::string body) {
  pugi::xml_document doc;
  std::string copy;
  pugi::xml_node root = load_document(std::span<char>(body.data(), body.size()), doc, "methodResponse", copy);
  pugi::xml_node part = first_element(root);
  if (part && !next_element(part) && local_name(part) == "params") {
    List params;
    read_params(part, params);
    if (params.size() != 1) throw XmlRpcError("an answer holds one <param>, not " + std::to_string(params.size()));
    return std::move(params.front());
  }
  if (part && !next_element(part) && local_name(part) == "fault") {
    pugi::xml_node value = first_element(part);
    if (!value) throw XmlRpcError("<fault> without <value>");
    Value fault = read_value(value);
    const Value* code = fault.is_map() ? fault.as_map().find("faultCode") : nullptr;
    const Value* text = fault.is_map() ? fault.as_map().find("faultString") : nullptr;
    if (!code || !code->is_int() || !text) throw XmlRpcError("<fault> needs faultCode and faultString");
    throw Fault(static_cast<int>(code->as_int()), *text);
  }
  throw XmlRpcError("<methodResponse> holds one <params> or one <fault>");
}

}  // namespace ostrel::rpc
