/*
 * Ends a serving process whose parent has changed: the constructor puts service_actions into the
 * endpoint's between-requests hook, and that method compares the parent process id with the
 * expected one and throws SystemExit to leave the serve loop.
 */
#include "ostrel/server/orphan_free_rpc_server.hpp"

#include <unistd.h>

#include "ostrel/toplevel/decorators.hpp"

namespace ostrel {

namespace {
rpc::HttpServerOptions with_hook(rpc::HttpServerOptions options, OrphanFreeRpcServer* server) {
  options.between_requests = [server] { server->service_actions(); };
  return options;
}
}  // namespace

bool is_orphan(pid_t expected_parent, pid_t current_parent, pid_t own) {
  // Process 1 has no parent to lose.
  return own != 1 && current_parent != expected_parent;
}

OrphanFreeRpcServer::OrphanFreeRpcServer(rpc::HttpServerOptions options, pid_t parent)
    : endpoint_(with_hook(std::move(options), this)),
      parent_(parent),
      last_orphan_check_time_(std::chrono::steady_clock::now()),
      log_(&get_logger("zolt.ostrel.reportserver")) {}

void OrphanFreeRpcServer::service_actions() {
  auto now = std::chrono::steady_clock::now();
  // At exactly 10 seconds this still returns. The clock starts at construction, so even kNoParent
  // gets that long.
  if (now - last_orphan_check_time_ <= std::chrono::seconds(ORPHAN_CHECK_INTERVAL)) return;
  last_orphan_check_time_ = now;
  pid_t own = getpid();
  if (is_orphan(parent_, getppid(), own)) {
    log_->debug("exiting orphan Ostrel server process %s", own);
    throw SystemExit(0);
  }
}

}  // namespace ostrel
