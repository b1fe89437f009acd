#include "ostrel/server/server_process.hpp"

#include <bsd/unistd.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <limits>
#include <mutex>
#include <new>
#include <system_error>
#include <vector>

#include "ostrel/core/exit_cleanup.hpp"
#include "ostrel/core/node_name.hpp"
#include "ostrel/core/sanitizer_reports.hpp"
#include "ostrel/core/standard_descriptors.hpp"
#include "ostrel/exceptions/ostrel_faults.hpp"
#include "ostrel/server/orphan_free_rpc_server.hpp"
#include "ostrel/server/remote_requests.hpp"
#include "ostrel/server/report_server.hpp"
#include "ostrel/toplevel/decorators.hpp"

namespace ostrel {

namespace {

constexpr int kCheckLimit = 30;
constexpr int kWarningThreshold = 5;
constexpr int kWaitStepMs = 1000;
constexpr const char* kPackageLogger = "zolt.ostrel";

// The program's arguments, where the process title lives; only a load-time constructor is
// handed them. The title machinery is set up only in a process that serves.
struct ProgramArgs {
  int argc = 0;
  char** argv = nullptr;
  char** envp = nullptr;
};
ProgramArgs program_args;

__attribute__((constructor)) void keep_program_args(int argc, char** argv, char** envp) {
  program_args = {argc, argv, envp};
}

void set_process_title(int32_t port) {
  static bool ready = false;
  if (!ready && program_args.argv && program_args.envp) {
    setproctitle_init(program_args.argc, program_args.argv, program_args.envp);
    ready = true;
  }
  if (ready) setproctitle("-Ostrel Server: port-%d", port);
}

OSError errno_error(const std::string& what) { return OSError(what + ": " + std::strerror(errno)); }

// Serving children that end with their creator: those still running when it exits
// normally are terminated and waited for.
struct DaemonChildren {
  std::mutex mutex;
  std::vector<pid_t> pids;
};
DaemonChildren& daemons() {
  static auto* children = new DaemonChildren;  // outlives every exit handler
  return *children;
}

void end_daemons_at_exit() {
  std::vector<pid_t> pids;
  {
    std::lock_guard lock(daemons().mutex);
    pids.swap(daemons().pids);
  }
  for (pid_t pid : pids) {
    if (kill(pid, SIGTERM) == 0) {
      while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
  }
}

void add_daemon(pid_t pid) {
  static std::once_flag once;
  std::call_once(once, [] { std::atexit(end_daemons_at_exit); });
  std::lock_guard lock(daemons().mutex);
  daemons().pids.push_back(pid);
}

void forget_daemon(pid_t pid) {
  std::lock_guard lock(daemons().mutex);
  std::erase(daemons().pids, pid);
}

// In the forked child: the creator's daemons are not ours to end.
void forget_all_daemons() {
  daemons().pids.clear();
}

// Waits for pid to end; true once it has been reaped (or was reaped before).
bool reap(pid_t pid) {
  while (true) {
    if (waitpid(pid, nullptr, 0) == pid) return true;
    if (errno == EINTR) continue;
    if (errno == ECHILD) return true;
    throw errno_error("waitpid");
  }
}

// Ends a child that failed to start, so that none is left behind.
void end_child(pid_t pid) {
  kill(pid, SIGKILL);
  reap(pid);
  forget_daemon(pid);
}

void flush_standard_streams() {
  std::cout.flush();
  std::cerr.flush();
  std::fflush(nullptr);
}

}  // namespace

void set_serving_signals() {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  exit_cleanup::install();
}

void exit_process(int status) {
  flush_logs();
  flush_standard_streams();
  sanitizer_reports::check_leaks();  // _exit skips the check at exit
  _exit(status);
}

// One process-shared integer in memory that forked children share with their creator.
class ServerProcess::PortStore {
 public:
  PortStore() {
    void* p = mmap(nullptr, sizeof(std::atomic<int32_t>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) throw OSError(std::error_code(errno, std::generic_category()).message());
    value_ = new (p) std::atomic<int32_t>(0);
  }
  PortStore(const PortStore&) = delete;
  PortStore& operator=(const PortStore&) = delete;
  ~PortStore() { munmap(value_, sizeof(std::atomic<int32_t>)); }

  int32_t load() const { return value_->load(); }
  void store(int32_t v) { value_->store(v); }

 private:
  static_assert(std::atomic<int32_t>::is_always_lock_free, "the port must be shareable across processes");
  std::atomic<int32_t>* value_;
};

ServerProcess::ServerProcess(Logger& log, int32_t port) : log_(log), port_(std::make_unique<PortStore>()) {
  port_->store(port);
}

ServerProcess::~ServerProcess() = default;

int32_t ServerProcess::port() const { return port_->load(); }

void ServerProcess::set_port(int32_t port) { port_->store(port); }

void ServerProcess::set_parent(pid_t parent) { parent_pid_ = parent == 1 ? kNoParent : parent; }

ServerProcess::Started ServerProcess::start(ReportServer& server) {
  if (started_) {
    log_.warning("Server has already been started with pid %s.", *serverpid_);
    return {*serverpid_, port(), *hostname_};
  }
  started_ = true;

  // Neither the pipe nor the child's files take a standard descriptor closed since.
  open_standard_descriptors();
  // The child tells through this pipe that it has published its port; its end of file
  // without that word means that the child has ended.
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) {
    started_ = false;
    throw errno_error("pipe");
  }
  flush_standard_streams();  // nothing buffered may be written twice
  pid_t creator = getpid();
  pid_t child = fork();
  if (child < 0) {
    OSError error = errno_error("fork");
    close(ready[0]);
    close(ready[1]);
    started_ = false;
    throw error;
  }
  if (child == 0) {
    close(ready[0]);
    run_child(server, creator, ready[1]);
  }
  close(ready[1]);
  svr_reaped_ = false;
  add_daemon(child);

  bool published = wait_for_port(ready[0]);
  close(ready[0]);
  if (!published) {
    log_.error("Ostrel server could not start after 30 attempts.");
    end_child(child);
    svr_reaped_ = true;
    started_ = false;
    throw ServerNotStarted();
  }

  hostname_ = node_name();
  serverpid_ = child;
  log_.debug("Ostrel Server has been started on host %s with pid %s", *hostname_, child);
  log_.debug("Ostrel server has been invoked from pid %s", getpid());
  return {child, port(), *hostname_};
}

void ServerProcess::run_child(ReportServer& server, pid_t creator, int ready_fd) {
  forget_all_daemons();
  // terminate ends the child with SIGTERM, whatever the creator did with it.
  set_serving_signals();
  sigset_t term;
  sigemptyset(&term);
  sigaddset(&term, SIGTERM);
  sigprocmask(SIG_UNBLOCK, &term, nullptr);
  parent_pid_ = creator;
  ready_fd_ = ready_fd;
  int status = 1;
  try {
    server.run_server();
  } catch (const SystemExit& e) {
    status = e.status();
  } catch (const std::exception& e) {
    std::cerr << "Ostrel server process " << getpid() << ": " << fault_one_text(e) << std::endl;
  } catch (...) {
  }
  exit_process(status);
}

bool ServerProcess::wait_for_port(int ready_fd) {
  for (int check = 1; check <= kCheckLimit; ++check) {
    if (check > kWarningThreshold) {
      log_.warning("Attempt %s out of %s to launch Ostrel server", check, kCheckLimit);
    }
    // One check's sleep, cut short when the child speaks or ends.
    pollfd fd{ready_fd, POLLIN, 0};
    int n;
    while ((n = poll(&fd, 1, kWaitStepMs)) < 0 && errno == EINTR) {
    }
    if (n > 0) {
      char word = 0;
      ssize_t got;
      while ((got = read(ready_fd, &word, 1)) < 0 && errno == EINTR) {
      }
      return got == 1 && port() != 0;  // else the child has ended
    }
  }
  return false;
}

void ServerProcess::serve(ReportServer& server) {
  log_.info("Starting Ostrel XML-RPC server-------------------");
  std::string host = node_name();
  int32_t bind_port = port();
  if (bind_port < 0 || bind_port > std::numeric_limits<uint16_t>::max()) {
    throw ValueError("bind(): port must be 0-65535.");
  }
  rpc::HttpServerOptions options;
  options.host = host;
  options.port = static_cast<uint16_t>(bind_port);
  options.peers = allowed_peers_ ? *allowed_peers_ : rpc::PeerAllowList::from_environment();
  options.warn = [this](const std::string& line) { log_.warning(line); };
  // A deleted log is noticed by the loop (and once a second by the log itself), not by a
  // check before each write.
  if (std::shared_ptr<TaskLogHandler> log = server.state().log_handler) {
    options.watch_fd = log->watch_for_deletion();
    options.on_watch = [log] { log->check_deleted(); };
  }
  if (!parent_pid_) set_parent(getppid());
  OrphanFreeRpcServer rpc_server(std::move(options), *parent_pid_);
  register_remote_requests(server, rpc_server.table());
  set_port(rpc_server.port());
  if (ready_fd_ >= 0) {
    const char word = 'R';
    while (write(ready_fd_, &word, 1) < 0 && errno == EINTR) {
    }
    close(ready_fd_);
    ready_fd_ = -1;
  }
  log_.info("Ostrel server (port %s) ready to receive requests------------", port());
  set_process_title(port());
  rpc_server.serve_forever();
}

void ServerProcess::terminate() {
  pid_t child = pid();
  log_.debug("Terminate server invoked on pid %s", child);
  std::exception_ptr failure;
  try {
    if (!svr_reaped_) {
      if (kill(child, SIGTERM) != 0 && errno != ESRCH) throw errno_error("kill");
      reap(child);
      svr_reaped_ = true;
      forget_daemon(child);
    }
    log_.debug("Ostrel server (pid %s) terminated.", child);
    started_ = false;
  } catch (const std::exception& e) {
    log_.error("Ostrel server (pid %s) could not be terminated... caught error:\n%s", child, fault_one_text(e));
    failure = std::current_exception();
  }
  get_logger(kPackageLogger).close_handlers();
  if (failure) std::rethrow_exception(failure);
}

pid_t ServerProcess::pid() const {
  if (!serverpid_) throw no_attribute("ReportServer", "_serverpid");
  return *serverpid_;
}

const std::string& ServerProcess::host() const {
  if (!hostname_) throw no_attribute("ReportServer", "_hostname");
  return *hostname_;
}

}  // namespace ostrel

// The server's process requests, traced as the server's own.
namespace ostrel {

ReportServer::Started ReportServer::start_server() { return process_.start(*this); }

void ReportServer::run_server() {
  log_it("run_server", self_text(), {}, {}, [&]() -> Value {
    process_.serve(*this);
    return nullptr;
  });
}

void ReportServer::terminate_server() {
  log_it("terminate_server", self_text(), {}, {}, [&]() -> Value {
    process_.terminate();
    return nullptr;
  });
}

Value ReportServer::test_connection() { return true; }

}  // namespace ostrel
