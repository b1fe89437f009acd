// A small XML-RPC server for the endpoint's end-to-end tests: serves a few demo methods
// on the port given (0: the system chooses) and the host given (default: the node name),
// and prints "port N" once it listens. Settings come from the environment.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <thread>

#include "ostrel/core/error.hpp"
#include "ostrel/core/exit_cleanup.hpp"
#include "ostrel/core/value.hpp"
#include "ostrel/rpc/rpc_endpoint.hpp"
#include "ostrel/toplevel/ostrel_node.hpp"

using namespace ostrel;
using namespace ostrel::rpc;

int main(int argc, char** argv) {
  exit_cleanup::install();  // SIGTERM ends it as it ends a serving process, after a leak check under the sanitizers
  int port = argc > 1 ? std::atoi(argv[1]) : 0;
  HttpServerOptions options;
  options.port = static_cast<uint16_t>(port);
  if (argc > 2) options.host = argv[2];
  long passes = 0;
  options.between_requests = [&passes] { ++passes; };
  // OSTREL_ECHO_STALL_FD: a pipe whose bytes each hold up the pass that reads them by 0.1 s
  // before its requests, as a long pass that no handler makes.
  if (const char* stall = std::getenv("OSTREL_ECHO_STALL_FD")) {
    options.watch_fd = std::atoi(stall);
    options.on_watch = [fd = options.watch_fd] {
      char bytes[64];
      ssize_t n = read(fd, bytes, sizeof bytes);
      if (n > 0) std::this_thread::sleep_for(std::chrono::milliseconds(100 * n));
    };
  }
  RpcEndpoint endpoint(std::move(options));
  DispatchTable& table = endpoint.table();
  table.add({"echo", 1, "echo(value) => the value itself", [](const List& p) { return p[0]; }});
  table.add({"add", 2, "add(a, b) => a + b",
             [](const List& p) { return Value(p[0].as_int() + p[1].as_int()); }});
  table.add({"fail", Arity(0, 1), "fail([message]) raises ValueError", [](const List& p) -> Value {
               throw ValueError(p.empty() ? "failed" : p[0].as_text());
             }});
  table.add({"element", 0, "element() answers a report element", [](const List&) {
               return Value(std::make_shared<OstrelNode>());
             }});
  table.add({"sleep", 1, "sleep(seconds) => seconds, that many seconds later", [](const List& p) {
               std::this_thread::sleep_for(std::chrono::duration<double>(p[0].as_float()));
               return p[0];
             }});
  table.add({"length", 1, "length(text) => its length in bytes", [](const List& p) {
               return Value(int64_t(p[0].as_text().size()));
             }});
  table.add({"passes", 0, "passes() => passes of the serve loop so far",
             [&passes](const List&) { return Value(passes); }});
  std::cout << "port " << endpoint.port() << std::endl;
  endpoint.serve_forever();
}
