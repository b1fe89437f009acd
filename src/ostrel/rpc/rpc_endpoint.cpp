/*
 * Connects the HTTP server's handler to the endpoint's dispatch table.
 */
#include "ostrel/rpc/rpc_endpoint.hpp"

#include <utility>

namespace ostrel::rpc {

namespace {
HttpServerOptions answered_by(HttpServerOptions options, DispatchTable& table) {
  options.handler = [&table](std::span<char> body, std::string& out) { table.answer(body, out); };
  return options;
}
}  // namespace

// table_ is declared before http_, so it outlives the handler's reference.
RpcEndpoint::RpcEndpoint(HttpServerOptions options) : http_(answered_by(std::move(options), table_)) {}

}  // namespace ostrel::rpc
