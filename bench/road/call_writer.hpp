// Writes XML-RPC method calls byte for byte as Python's xmlrpc.client marshals them
// (dumps with its line breaks, struct members in insertion order, &, < and > escaped), so
// the servers under load parse what the real clients send.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace road {

// An XML-RPC struct under construction; members keep the order in which they were added.
class Struct {
 public:
  Struct& text(std::string_view name, std::string_view value);
  Struct& boolean(std::string_view name, bool value);
  Struct& structure(std::string_view name, const Struct& value);

  // "<value><struct>\n...</struct></value>\n"
  std::string value_xml() const;

 private:
  void open_member(std::string_view name);
  std::string members_;
};

// "<value><string>...</string></value>\n"
std::string text_value(std::string_view value);

// The whole <methodCall> document with the given parameter values (each a value_xml).
std::string method_call(std::string_view method, std::initializer_list<std::string> params);

}  // namespace road
