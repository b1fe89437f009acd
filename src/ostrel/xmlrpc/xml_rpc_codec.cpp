// Writing of XML-RPC documents: answers and faults for the server, method calls for the
// client proxy. Reading is in xml_rpc_reader.cpp.
#include "ostrel/xmlrpc/xml_rpc_codec.hpp"

#include <cmath>
#include <limits>
#include <vector>

#include "ostrel/core/datetime.hpp"
#include "ostrel/core/text.hpp"
#include "ostrel/core/xml_printer.hpp"

namespace ostrel::rpc {

namespace {

constexpr char kBase64Alphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Three bytes become four characters of six bits each: "Man" is 0x4D616E, which splits into 19,
// 22, 5 and 46 and is written as "TWFu".
void write_base64(std::string& out, const std::string& bytes) {
  size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    // The casts to uint8_t come first because char may be signed: a byte of 0x80 or more would
    // otherwise extend its sign over the higher bits and index outside the alphabet.
    uint32_t n = uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 |
                 uint8_t(bytes[i + 2]);
    out += kBase64Alphabet[n >> 18];
    out += kBase64Alphabet[(n >> 12) & 63];
    out += kBase64Alphabet[(n >> 6) & 63];
    out += kBase64Alphabet[n & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    // One or two bytes are left, padded with zero bits and filled up with '=': "M" gives "TQ=="
    // and "Ma" gives "TWE=".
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
      // 2147483647 still goes as <int>; 2147483648 goes as <i8> in a call and throws in an answer.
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
      // The pattern ends at whole seconds, as in 20240305T14:07:09, which is the compact form that
      // the reader accepts.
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
    // write_value opens containers itself and passes only other kinds here, so these cases are not
    // reached from it.
    case Value::Kind::List:
    case Value::Kind::Map:
      break;
  }
}

// A container being written: its members follow one by one.
struct WriteFrame {
  // Borrowed from the value being written, which must outlive the frame and stay unchanged
  // meanwhile.
  const Value* container;
  // The next member to write; when it equals the size, the container is ready to be closed.
  size_t index;
};

// Walks the tree with an explicit stack, so depth costs heap memory and not call stack. Each round
// of the loop either writes one member of the innermost container or closes that container; a
// scalar root never enters the loop.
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
    // The root container counts as one level: with kMaxNesting open, one more throws. Its opening
    // tags are already in out by then.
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
        // The index advances before open runs, because open may push a frame and reallocate the
        // stack, which leaves top dangling. The same holds for the struct branch below.
        open(list[top.index++]);
      }
      continue;
    }
    const Mapping& map = c.as_map();
    // Coming back with an index above 0 means that the previous member's value is complete, nested
    // containers included, so its tag can be closed now. A struct of two members closes one at
    // index 1 and the other at index 2, just before its own end.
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

constexpr std::string_view kAnswerHead = "<?xml version='1.0'?>\n<methodResponse>\n";
constexpr std::string_view kCallHead = "<?xml version='1.0'?>\n<methodCall>\n<methodName>";

}  // namespace

void write_response(std::string& out, const Value& result) {
  out += kAnswerHead;
  out += "<params>\n<param>\n";
  // true makes an integer beyond 32 bits throw here, after the head has been appended.
  write_value(out, result, true);
  out += "</param>\n</params>\n</methodResponse>\n";
}

std::string write_response(const Value& result) {
  std::string out;
  // If this throws, the partial text is dropped with the local string.
  write_response(out, result);
  return out;
}

void write_fault(std::string& out, int code, std::string_view text) {
  out += kAnswerHead;
  // The struct has a fixed shape, so it is written directly without building a Value; only the
  // text needs escaping.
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
    // false lets large integers through as <i8>.
    write_value(out, param, false);
    out += "</param>\n";
  }
  out += "</params>\n</methodCall>\n";
  return out;
}

}  // namespace ostrel::rpc
