// A small XML-RPC server for the endpoint's end-to-end tests: serves a few demo
// methods on the port given (0: the system chooses) and prints "port N" once it listens.
#include <cstdio>
#include <cstdlib>
#include <iostream>

#include "ostrel/core/value.hpp"
#include "ostrel/exceptions/error.hpp"
#include "ostrel/rpc/dispatch_table.hpp"
#include "ostrel/rpc/rpc_http_server.hpp"
#include "ostrel/toplevel/ostrel_node.hpp"

using namespace ostrel;
using namespace ostrel::rpc;

int main(int argc, char** argv) {
  int port = argc > 1 ? std::atoi(argv[1]) : 0;
  DispatchTable table;
  table.add({"echo", 1, false, "echo(value) => the value itself", [](const List& p) { return p[0]; }});
  table.add({"add", 2, true, "add(a, b) => a + b",
             [](const List& p) { return Value(p[0].as_int() + p[1].as_int()); }});
  table.add({"fail", Arity(0, 1), false, "fail([message]) raises ValueError", [](const List& p) -> Value {
               throw ValueError(p.empty() ? "failed" : p[0].as_text());
             }});
  table.add({"element", 0, false, "element() answers a report element", [](const List&) {
               return Value(std::make_shared<OstrelNode>());
             }});
  long passes = 0;
  table.add({"passes", 0, false, "passes() => passes of the serve loop so far",
             [&passes](const List&) { return Value(passes); }});
  HttpServerOptions options;
  options.port = static_cast<uint16_t>(port);
  options.handler = [&table](std::string body) { return table.answer(std::move(body)); };
  options.between_requests = [&passes] { ++passes; };
  options.warn = [](const std::string& line) { std::cerr << "WARNING " << line << std::endl; };
  RpcHttpServer server(std::move(options));
  std::cout << "port " << server.port() << std::endl;
  server.serve_forever();
}
