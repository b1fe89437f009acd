#include "ostrel/rpc/rpc_endpoint.hpp"

#include <utility>

namespace ostrel::rpc {

namespace {
HttpServerOptions answered_by(HttpServerOptions options, const DispatchTable& table) {
  options.handler = [&table](std::string body) { return table.answer(std::move(body)); };
  return options;
}
}  // namespace

RpcEndpoint::RpcEndpoint(HttpServerOptions options) : http_(answered_by(std::move(options), table_)) {}

}  // namespace ostrel::rpc
