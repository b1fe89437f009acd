// The HTTP side of the XML-RPC endpoint: libmicrohttpd in external-polling epoll mode on
// a socket that we bind ourselves. One thread (the caller of serve_forever) runs every
// connection, hands each complete POST body on /RPC2 to the handler and runs the
// between-requests hook after every pass of the loop, at least every 0.5 s.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "ostrel/rpc/peer_allow_list.hpp"

struct MHD_Daemon;
struct MHD_Connection;

namespace ostrel::rpc {

inline constexpr const char* kRpcPath = "/RPC2";
inline constexpr unsigned kConnectionLimit = 1000;
inline constexpr unsigned kConnectionTimeoutSeconds = 30;
inline constexpr size_t kConnectionMemoryLimit = 64 * 1024;
inline constexpr uint64_t kMaxBodyBytes = uint64_t{64} << 20;
inline constexpr int kMaxIdleWaitMs = 500;

struct HttpServerOptions {
  // Node name whose IPv4 address is bound; empty means this host's node name.
  std::string host;
  // Port to bind; 0 lets the system choose.
  uint16_t port = 0;
  // Peers answered; when unset, the OSTREL_ALLOWED_PEERS setting (from_environment()).
  std::optional<PeerAllowList> peers;
  // Request body to XML answer. Must not throw.
  std::function<std::string(std::string body)> handler;
  // Runs after every pass of the serve loop.
  std::function<void()> between_requests;
  // Receives warning lines (refused peers); stderr, after "WARNING ", when empty.
  std::function<void(const std::string&)> warn;
};

class RpcHttpServer {
 public:
  // Binds and listens at once. Throws OSError when the name does not resolve or the
  // socket cannot be bound or the HTTP daemon cannot start, ValueError for a bad
  // OSTREL_ALLOWED_PEERS.
  explicit RpcHttpServer(HttpServerOptions options);
  ~RpcHttpServer();
  RpcHttpServer(const RpcHttpServer&) = delete;
  RpcHttpServer& operator=(const RpcHttpServer&) = delete;

  // The port the socket is bound to.
  uint16_t port() const { return port_; }
  // The bound IPv4 address, dotted.
  const std::string& address() const { return address_; }

  // One pass: wait up to max_wait_ms (less when the daemon has a deadline), serve what
  // is ready, run the hook.
  void run_once(int max_wait_ms = kMaxIdleWaitMs);
  // Passes until stop() is called (by the hook or a handler).
  void serve_forever();
  void stop() { stopping_ = true; }

 private:
  friend struct HttpCallbacks;
  void warn(const std::string& line) const;

  HttpServerOptions options_;
  std::string address_;
  uint16_t port_ = 0;
  MHD_Daemon* daemon_ = nullptr;
  int epoll_fd_ = -1;
  bool stopping_ = false;
};

}  // namespace ostrel::rpc
