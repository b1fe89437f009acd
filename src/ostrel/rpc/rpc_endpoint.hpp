// An XML-RPC endpoint: a dispatch table and the HTTP server whose POST bodies on /RPC2 it
// answers. Every server of the project is put together here: fill table(), then serve.
// Used from the one serving thread only.
#pragma once

#include <cstdint>

#include "ostrel/rpc/dispatch_table.hpp"
#include "ostrel/rpc/rpc_http_server.hpp"

namespace ostrel::rpc {

class RpcEndpoint {
 public:
  // Binds and listens at once (see RpcHttpServer); the options' handler is replaced by
  // the table's answer.
  explicit RpcEndpoint(HttpServerOptions options);
  RpcEndpoint(const RpcEndpoint&) = delete;
  RpcEndpoint& operator=(const RpcEndpoint&) = delete;

  DispatchTable& table() { return table_; }
  uint16_t port() const { return http_.port(); }
  // Passes of the serve loop until the hook or a method stops it, or one of them throws.
  void serve_forever() { http_.serve_forever(); }

 private:
  DispatchTable table_;
  RpcHttpServer http_;
};

}  // namespace ostrel::rpc
