// Feeds raw request bodies to the dispatch table and checks every answer: well-formed XML
// of XML 1.0 characters only, one <methodResponse> holding params or a fault.
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <string>

#include <pugixml.hpp>

#include "ostrel/core/error.hpp"
#include "ostrel/core/text.hpp"
#include "ostrel/core/xml_printer.hpp"
#include "ostrel/rpc/dispatch_table.hpp"

using namespace ostrel;
using namespace ostrel::rpc;

namespace {

DispatchTable& table() {
  static DispatchTable* t = [] {
    auto* d = new DispatchTable;
    d->add({"echo", Arity(0, 8), "echo(...) => its parameters", [](const List& p) { return Value(p); }});
    d->add({"add", 2, "add(a, b)", [](const List& p) { return Value(p[0].as_int() + p[1].as_int()); }});
    d->add({"fail", 1, "fail(text)", [](const List& p) -> Value { throw ValueError(plain_text(p[0])); }});
    return d;
  }();
  return *t;
}

[[noreturn]] void fail(const char* why, const std::string& answer) {
  std::fprintf(stderr, "%s\n%s\n", why, answer.c_str());
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string answer = table().answer(std::string(reinterpret_cast<const char*>(data), size));
  for (size_t pos = 0; pos < answer.size();) {
    if (!is_xml_char(next_code_point(answer, pos))) fail("character that XML 1.0 does not allow", answer);
  }
  pugi::xml_document doc;
  if (!doc.load_buffer(answer.data(), answer.size(), pugi::parse_default, pugi::encoding_utf8)) {
    fail("answer is not well-formed", answer);
  }
  pugi::xml_node root = doc.document_element();
  if (std::string_view(root.name()) != "methodResponse" || (!root.child("params") == !root.child("fault"))) {
    fail("answer is no methodResponse", answer);
  }
  return 0;
}
