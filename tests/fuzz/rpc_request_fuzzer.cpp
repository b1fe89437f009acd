// Feeds raw request bodies to the dispatch table and checks every answer: well-formed XML
// of XML 1.0 characters only, one <methodResponse> holding params or a fault.
#include <cstdint>
#include <string>

#include "fuzz_checks.hpp"
#include "ostrel/core/error.hpp"
#include "ostrel/core/text.hpp"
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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::check_method_response(table().answer(std::string(reinterpret_cast<const char*>(data), size)));
  return 0;
}
