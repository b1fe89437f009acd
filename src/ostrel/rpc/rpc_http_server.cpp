#include "ostrel/rpc/rpc_http_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <iostream>
#include <memory>

#include <microhttpd.h>

#include "ostrel/core/error.hpp"
#include "ostrel/core/node_name.hpp"

namespace ostrel::rpc {

namespace {

// The body of one request while it arrives.
struct Request {
  std::string body;
};


// The first IPv4 address that the name resolves to, in network byte order.
in_addr resolve_ipv4(const std::string& host) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc != 0 || !found) {
    throw OSError("cannot resolve " + host + " to an IPv4 address: " + gai_strerror(rc));
  }
  in_addr a = reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr;
  freeaddrinfo(found);
  return a;
}

OSError socket_error(const std::string& what) { return OSError(what + ": " + std::strerror(errno)); }

MHD_Result queue_text(MHD_Connection* connection, unsigned status, std::string text,
                      const char* content_type, bool allow_post = false) {
  // The daemon sends the text in place and frees it when done.
  auto* owned = new std::string(std::move(text));
  MHD_Response* response = MHD_create_response_from_buffer_with_free_callback_cls(
      owned->size(), owned->data(), [](void* cls) { delete static_cast<std::string*>(cls); }, owned);
  if (!response) {
    delete owned;
    return MHD_NO;
  }
  MHD_add_response_header(response, MHD_HTTP_HEADER_CONTENT_TYPE, content_type);
  if (allow_post) MHD_add_response_header(response, MHD_HTTP_HEADER_ALLOW, MHD_HTTP_METHOD_POST);
  MHD_Result queued = MHD_queue_response(connection, status, response);
  MHD_destroy_response(response);
  return queued;
}

MHD_Result refuse(MHD_Connection* connection, unsigned status, const char* reason) {
  return queue_text(connection, status, reason, "text/plain");
}

// A Content-Length above the limit (or one that does not read as a number).
bool declares_too_much(MHD_Connection* connection) {
  const char* length =
      MHD_lookup_connection_value(connection, MHD_HEADER_KIND, MHD_HTTP_HEADER_CONTENT_LENGTH);
  if (!length) return false;
  std::string_view s(length);
  uint64_t n = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), n);
  return ec != std::errc() || n > kMaxBodyBytes;
}

}  // namespace

struct HttpCallbacks {
  static MHD_Result on_access(void* cls, MHD_Connection* connection, const char* url,
                              const char* method, const char* /*version*/, const char* upload_data,
                              size_t* upload_data_size, void** con_cls) {
    auto* self = static_cast<RpcHttpServer*>(cls);
    auto* request = static_cast<Request*>(*con_cls);
    if (!request) return on_headers(self, connection, url, method, con_cls);
    if (*upload_data_size > 0) {
      // The body grows with what arrives, never by what the client announced.
      if (request->body.size() + *upload_data_size > kMaxBodyBytes) {
        // A body without a length that outgrows the limit: refused, the connection closes.
        request->body = std::string();
        return refuse(connection, MHD_HTTP_CONTENT_TOO_LARGE, "Request body too large");
      }
      request->body.append(upload_data, *upload_data_size);
      *upload_data_size = 0;
      return MHD_YES;
    }
    // Nothing may unwind through the daemon's C frames.
    try {
      std::string answer = self->options_.handler(std::move(request->body));
      return queue_text(connection, MHD_HTTP_OK, std::move(answer), "text/xml");
    } catch (const std::exception& e) {
      self->warn(std::string("Request failed: ") + e.what());
      return refuse(connection, MHD_HTTP_INTERNAL_SERVER_ERROR, "Internal Server Error");
    }
  }

  static MHD_Result on_headers(RpcHttpServer* self, MHD_Connection* connection, const char* url,
                               const char* method, void** con_cls) {
    const MHD_ConnectionInfo* info =
        MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CLIENT_ADDRESS);
    const sockaddr* peer = info ? info->client_addr : nullptr;
    if (!peer || peer->sa_family != AF_INET ||
        !self->options_.peers->allows(ntohl(reinterpret_cast<const sockaddr_in*>(peer)->sin_addr.s_addr))) {
      char text[INET_ADDRSTRLEN] = "unknown";
      if (peer && peer->sa_family == AF_INET) {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(peer)->sin_addr, text, sizeof text);
      }
      self->warn(std::string("Refused request from peer ") + text + ": not an allowed peer");
      return refuse(connection, MHD_HTTP_FORBIDDEN, "Forbidden");
    }
    bool has_query = MHD_get_connection_values(connection, MHD_GET_ARGUMENT_KIND, nullptr, nullptr) > 0;
    if (std::strcmp(url, kRpcPath) != 0 || has_query) {
      return refuse(connection, MHD_HTTP_NOT_FOUND, "Not Found");
    }
    if (std::strcmp(method, MHD_HTTP_METHOD_POST) != 0) {
      return queue_text(connection, MHD_HTTP_METHOD_NOT_ALLOWED, "Method Not Allowed", "text/plain", true);
    }
    if (declares_too_much(connection)) {
      return refuse(connection, MHD_HTTP_CONTENT_TOO_LARGE, "Request body too large");
    }
    *con_cls = new Request;
    return MHD_YES;
  }

  static void on_completed(void* /*cls*/, MHD_Connection* /*connection*/, void** con_cls,
                           MHD_RequestTerminationCode /*reason*/) {
    delete static_cast<Request*>(*con_cls);
    *con_cls = nullptr;
  }
};

void RpcHttpServer::warn(const std::string& line) const {
  if (options_.warn) {
    options_.warn(line);
  } else {
    std::cerr << "WARNING " << line << std::endl;
  }
}

RpcHttpServer::RpcHttpServer(HttpServerOptions options) : options_(std::move(options)) {
  if (!options_.peers) options_.peers = PeerAllowList::from_environment();
  std::string host = options_.host.empty() ? node_name() : options_.host;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr = resolve_ipv4(host);
  addr.sin_port = htons(options_.port);

  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) throw socket_error("socket");
  int on = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    OSError error = socket_error("cannot bind " + host + ":" + std::to_string(options_.port));
    close(fd);
    throw error;
  }
  if (listen(fd, SOMAXCONN) != 0) {
    OSError error = socket_error("listen");
    close(fd);
    throw error;
  }
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  char text[INET_ADDRSTRLEN];
  inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
  address_ = text;

  daemon_ = MHD_start_daemon(
      MHD_USE_EPOLL, 0, nullptr, nullptr, &HttpCallbacks::on_access, this,
      MHD_OPTION_LISTEN_SOCKET, fd,
      MHD_OPTION_CONNECTION_LIMIT, kConnectionLimit,
      MHD_OPTION_CONNECTION_TIMEOUT, kConnectionTimeoutSeconds,
      MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemoryLimit,
      MHD_OPTION_NOTIFY_COMPLETED, &HttpCallbacks::on_completed, this,
      MHD_OPTION_END);
  if (!daemon_) {
    close(fd);
    throw OSError("cannot start the HTTP daemon on " + host + ":" + std::to_string(port_));
  }
  const MHD_DaemonInfo* info = MHD_get_daemon_info(daemon_, MHD_DAEMON_INFO_EPOLL_FD);
  epoll_fd_ = info ? info->epoll_fd : -1;
  if (epoll_fd_ < 0) {
    MHD_stop_daemon(daemon_);
    throw OSError("the HTTP daemon has no epoll descriptor");
  }
}

RpcHttpServer::~RpcHttpServer() {
  // Closes the listening socket too.
  MHD_stop_daemon(daemon_);
}

void RpcHttpServer::run_once(int max_wait_ms) {
  int wait_ms = max_wait_ms;
  MHD_UNSIGNED_LONG_LONG deadline = 0;
  // Without a pending deadline the daemon gives none; the cap keeps the hook running.
  if (MHD_get_timeout(daemon_, &deadline) == MHD_YES) {
    using Ms = MHD_UNSIGNED_LONG_LONG;
    wait_ms = static_cast<int>(std::min<Ms>(deadline, static_cast<Ms>(max_wait_ms)));
  }
  // Poll the daemon's epoll descriptor itself: waiting on it with epoll_wait would
  // take the edge-triggered events away from the daemon.
  pollfd ready{epoll_fd_, POLLIN, 0};
  if (poll(&ready, 1, wait_ms) < 0 && errno != EINTR) throw socket_error("poll");
  MHD_run(daemon_);
  if (options_.between_requests) options_.between_requests();
}

void RpcHttpServer::serve_forever() {
  stopping_ = false;
  while (!stopping_) run_once();
}

}  // namespace ostrel::rpc
