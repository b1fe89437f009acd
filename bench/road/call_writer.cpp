/*
 * Builds an XML-RPC request as text from the inside out: Struct gathers finished member elements
 * in one string, value_xml wraps them as a value, and method_call places such values in the
 * document. Names and texts are escaped once, where they enter; whatever is passed on after that
 * is XML already and is copied unchanged.
 */
#include "call_writer.hpp"

namespace road {

namespace {

void append_escaped(std::string& out, std::string_view s) {
  for (char c : s) {
    // One pass over the input, so the & of an entity just written is not escaped again: a<b&c
    // becomes a&lt;b&amp;c.
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      default: out += c;
    }
  }
}

void append_text_value(std::string& out, std::string_view value) {
  out += "<value><string>";
  append_escaped(out, value);
  out += "</string></value>\n";
}

}  // namespace

void Struct::open_member(std::string_view name) {
  members_ += "<member>\n<name>";
  append_escaped(members_, name);
  members_ += "</name>\n";
}

Struct& Struct::text(std::string_view name, std::string_view value) {
  open_member(name);
  append_text_value(members_, value);
  members_ += "</member>\n";
  return *this;
}

Struct& Struct::boolean(std::string_view name, bool value) {
  open_member(name);
  members_ += value ? "<value><boolean>1</boolean></value>\n" : "<value><boolean>0</boolean></value>\n";
  members_ += "</member>\n";
  return *this;
}

Struct& Struct::structure(std::string_view name, const Struct& value) {
  open_member(name);
  // Copies value as it stands now; members added to it later do not show here.
  members_ += value.value_xml();
  members_ += "</member>\n";
  return *this;
}

std::string Struct::value_xml() const {
  std::string out;
  out.reserve(members_.size() + 40);
  out += "<value><struct>\n";
  out += members_;
  out += "</struct></value>\n";
  return out;
}

std::string text_value(std::string_view value) {
  std::string out;
  append_text_value(out, value);
  return out;
}

std::string method_call(std::string_view method, std::initializer_list<std::string> params) {
  std::string out;
  // Room to spare reallocations: the fixed text takes 94 bytes and the tags around a parameter 17.
  size_t size = 100 + method.size();
  for (const auto& p : params) size += p.size() + 20;
  out.reserve(size);
  out += "<?xml version='1.0'?>\n<methodCall>\n<methodName>";
  append_escaped(out, method);
  out += "</methodName>\n<params>\n";
  for (const auto& p : params) {
    out += "<param>\n";
    out += p;
    out += "</param>\n";
  }
  out += "</params>\n</methodCall>\n";
  return out;
}

}  // namespace road
