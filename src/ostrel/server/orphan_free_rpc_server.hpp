// The XML-RPC server of the serving process: an endpoint with a between-requests hook
// that ends the process once the process that started it is gone. Used from the one
// serving thread only.
#pragma once

#include <sys/types.h>

#include <chrono>

#include "ostrel/core/logging.hpp"
#include "ostrel/rpc/rpc_endpoint.hpp"

namespace ostrel {

// Seconds that lie at least between two orphan checks.
inline constexpr int ORPHAN_CHECK_INTERVAL = 10;
// A parent that no process has: a server given it is an orphan from the start.
inline constexpr pid_t kNoParent = -1;

class OrphanFreeRpcServer {
 public:
  // Binds and listens at once (see RpcEndpoint); the options' between-requests hook is
  // replaced by service_actions. parent is the process whose end makes this one an orphan
  // (kNoParent: none, so the first check ends it).
  OrphanFreeRpcServer(rpc::HttpServerOptions options, pid_t parent);
  OrphanFreeRpcServer(const OrphanFreeRpcServer&) = delete;
  OrphanFreeRpcServer& operator=(const OrphanFreeRpcServer&) = delete;

  rpc::DispatchTable& table() { return endpoint_.table(); }
  uint16_t port() const { return endpoint_.port(); }
  // Passes of the serve loop, each at most 0.5 s long, until an error or SystemExit.
  void serve_forever() { endpoint_.serve_forever(); }
  // The orphan check: more than ORPHAN_CHECK_INTERVAL seconds after the last one, throws
  // SystemExit(0) when the parent is no longer the one the server started under.
  void service_actions();

 private:
  rpc::RpcEndpoint endpoint_;
  pid_t parent_;
  std::chrono::steady_clock::time_point last_orphan_check_time_;
  Logger* log_;
};

// What the orphan check reads; the parent at start-up is the expected one.
bool is_orphan(pid_t expected_parent, pid_t current_parent, pid_t own);

}  // namespace ostrel
