// The process life of a report server: the port shared with forked children, starting the
// serving child and waiting for its port, serving in this process, and ending the child.
// Owned by ReportServer, which runs the serving part inside its own traces. A forked child
// inherits the object; only the port store is shared between the two processes.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ostrel/core/logging.hpp"
#include "ostrel/rpc/peer_allow_list.hpp"

namespace ostrel {

class ReportServer;

// The signals of a serving process: SIGPIPE and SIGXFSZ are ignored, so that a write to a
// reader that has gone, or past the file-size limit, fails instead of ending the process;
// SIGTERM and SIGINT (unless ignored) remove the temporary report files and end a running
// importer before they end the process.
void set_serving_signals();

// Flushes the standard streams and ends the process at once with status, running no exit
// handlers (under the sanitizers, once it has reported the leaks): what a serving process
// does when it is done.
[[noreturn]] void exit_process(int status);

class ServerProcess {
 public:
  // What start answers: the serving child's pid, its port and the host name.
  struct Started {
    pid_t pid;
    int32_t port;
    std::string host;
  };

  // Makes the port store, shared with processes forked later, and writes port into it.
  // Throws OSError when the shared memory cannot be had. log must outlive the object.
  ServerProcess(Logger& log, int32_t port);
  ServerProcess(const ServerProcess&) = delete;
  ServerProcess& operator=(const ServerProcess&) = delete;
  ~ServerProcess();

  // The port in the store, and its write.
  int32_t port() const;
  void set_port(int32_t port);
  // True between a successful start and a terminate.
  bool started() const { return started_; }
  // The peers that serve answers; the default is PeerAllowList::from_environment().
  void set_allowed_peers(rpc::PeerAllowList peers) { allowed_peers_ = std::move(peers); }
  // The parent whose end ends serve, for a server that serves in this process: the one the
  // program had when it began, read before anything could take time (a shell that started
  // it may end meanwhile). Process 1 counts as a parent already lost: the first orphan check
  // ends such a server, unless it is process 1 itself. Without it, serve takes the parent
  // it has then, by the same rule; a forked child watches its creator.
  void set_parent(pid_t parent);

  // Forks the serving child, which runs server.run_server(), and waits, up to 30
  // one-second checks, until it has published its port. Throws ServerNotStarted when it
  // does not (the child is then ended), OSError when it cannot fork. A started server
  // answers the same triple again.
  Started start(ReportServer& server);
  // Serves server's remote requests in this process until the process ends: binds the
  // host's node name and the port in the store, publishes the bound port, takes the
  // process title. Leaves only by throwing: SystemExit (orphaned) or the serving error.
  void serve(ReportServer& server);
  // Ends the serving child and waits for it, then closes and removes every handler of
  // "zolt.ostrel". Throws AttributeError when no start has succeeded (nothing is done),
  // OSError when the child cannot be signalled or waited for (the handlers are closed).
  void terminate();

  // The serving child's pid and host name; AttributeError before a successful start.
  pid_t pid() const;
  const std::string& host() const;

 private:
  class PortStore;

  // The child's side of start: serves and ends the process with serving's status.
  [[noreturn]] void run_child(ReportServer& server, pid_t creator, int ready_fd);
  // The creator's side: true once the child has said that its port is published, false
  // when it ended or did not speak within the checks.
  bool wait_for_port(int ready_fd);

  Logger& log_;
  std::unique_ptr<PortStore> port_;
  bool started_ = false;
  std::optional<pid_t> serverpid_;  // the serving child once it has published its port
  std::optional<std::string> hostname_;
  std::optional<rpc::PeerAllowList> allowed_peers_;
  bool svr_reaped_ = false;          // the serving child has been waited for
  std::optional<pid_t> parent_pid_;  // the parent that the orphan check watches
  int ready_fd_ = -1;                // in a forked child: told once the port is published
};

}  // namespace ostrel
