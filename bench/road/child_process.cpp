/*
 * Runs programs as child processes and reads what the kernel reports about them under /proc. A
 * ChildProcess runs beside the caller until stop, with a pipe as its stdin and its output in a log
 * or a second pipe, while run_to_end waits for a program and returns its time and peak memory. For
 * servers, free_port proposes a port and wait_until_listening polls it, calling running to notice
 * an early exit.
 */
#include "child_process.hpp"

#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>
#include <string_view>
#include <thread>

namespace road {

namespace {

using Clock = std::chrono::steady_clock;

std::runtime_error sys_error(const std::string& what) {
  return std::runtime_error(what + ": " + std::strerror(errno));
}

// Takes the first IPv4 address and copies it before freeaddrinfo releases the list. Port 0 is
// allowed: free_port binds it to let the kernel choose.
sockaddr_in resolve(const std::string& host, uint16_t port) {
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int rc = getaddrinfo(host.c_str(), nullptr, &hints, &found);
  if (rc != 0 || !found) throw std::runtime_error("cannot resolve " + host + ": " + gai_strerror(rc));
  sockaddr_in a = *reinterpret_cast<sockaddr_in*>(found->ai_addr);
  freeaddrinfo(found);
  a.sin_port = htons(port);
  return a;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv, const std::string& log_path, bool read_stdout,
                           const std::vector<std::string>& env) {
  int in_pipe[2];
  int out_pipe[2] = {-1, -1};
  // Close-on-exec keeps these ends out of programs started later; a stray copy of the write end
  // would keep this child's stdin open after stop closes it. The copies that dup2 makes below lose
  // the flag and survive execve.
  if (pipe2(in_pipe, O_CLOEXEC) != 0) throw sys_error("pipe");
  if (read_stdout && pipe2(out_pipe, O_CLOEXEC) != 0) throw sys_error("pipe");
  int log_fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  if (log_fd < 0) throw sys_error("open " + log_path);

  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  // This process's environment, with the settings of env in place of those of their names.
  auto name_of = [](std::string_view setting) { return setting.substr(0, setting.find('=')); };
  // The pointers refer to env and the environment without copying. With A=2 in env, an inherited
  // A=1 is left out. Both lists are ready before the fork, so the child allocates nothing.
  std::vector<char*> settings;
  for (char** e = environ; *e; ++e) {
    if (std::none_of(env.begin(), env.end(), [&](const std::string& v) { return name_of(v) == name_of(*e); }))
      settings.push_back(*e);
  }
  for (const auto& v : env) settings.push_back(const_cast<char*>(v.c_str()));
  settings.push_back(nullptr);

  pid_ = fork();
  if (pid_ < 0) throw sys_error("fork");
  if (pid_ == 0) {
    dup2(in_pipe[0], 0);
    dup2(read_stdout ? out_pipe[1] : log_fd, 1);
    dup2(log_fd, 2);
    // execve does not search PATH, so argv[0] has to be a path, unlike in run_to_end. On failure
    // the child exits with 127, which running reports as an ended process.
    execve(args[0], args.data(), settings.data());
    _exit(127);
  }
  ::close(in_pipe[0]);
  stdin_fd_ = in_pipe[1];
  if (read_stdout) {
    ::close(out_pipe[1]);
    stdout_fd_ = out_pipe[0];
  }
  ::close(log_fd);
}

ChildProcess::~ChildProcess() { stop(); }

// Returns a line without its newline and keeps the rest in pending_: if one read brings "port
// 8123" and "ready", each ended by a newline, the second waits for the next call. The timeout
// covers the whole call; an interrupted poll repeats with the time left.
std::string ChildProcess::read_line(int timeout_ms) {
  if (stdout_fd_ < 0) throw std::runtime_error("the program's output is not read");
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    size_t nl = pending_.find('\n');
    if (nl != std::string::npos) {
      std::string line = pending_.substr(0, nl);
      pending_.erase(0, nl + 1);
      return line;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) throw std::runtime_error("no line from the program in time");
    pollfd p{stdout_fd_, POLLIN, 0};
    int rc = ::poll(&p, 1, int(left));
    if (rc < 0 && errno != EINTR) throw sys_error("poll");
    if (rc <= 0) continue;
    char buf[4096];
    ssize_t n = ::read(stdout_fd_, buf, sizeof buf);
    if (n == 0) throw std::runtime_error("the program ended before it wrote a line");
    if (n > 0) pending_.append(buf, size_t(n));
  }
}

bool ChildProcess::running() {
  if (reaped_ || pid_ <= 0) return false;
  int status = 0;
  // Also collects the child once it has ended. The kernel may then reuse the pid, so reaped_ keeps
  // it from being waited for or signalled again.
  pid_t r = waitpid(pid_, &status, WNOHANG);
  if (r == pid_) reaped_ = true;
  return !reaped_;
}

// Closes the pipes first, so a child that reads its stdin sees the end, then sends SIGTERM and,
// after grace_ms, SIGKILL. A second call finds nothing left to do, which lets the destructor
// follow an explicit stop.
void ChildProcess::stop(int grace_ms) {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  stdin_fd_ = -1;
  if (stdout_fd_ >= 0) ::close(stdout_fd_);
  stdout_fd_ = -1;
  if (pid_ <= 0 || reaped_) return;
  kill(pid_, SIGTERM);
  auto deadline = Clock::now() + std::chrono::milliseconds(grace_ms);
  while (running()) {
    if (Clock::now() > deadline) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
      reaped_ = true;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

Finished run_to_end(const std::vector<std::string>& argv, const std::string& log_path, int timeout_s,
                    const std::string& what) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const auto t0 = Clock::now();
  const pid_t child = fork();
  if (child < 0) throw sys_error("fork");
  if (child == 0) {
    int null = ::open("/dev/null", O_RDONLY);
    int log = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (null < 0 || log < 0) _exit(126);
    dup2(null, 0);
    dup2(log, 1);
    dup2(log, 2);
    execvp(args[0], args.data());
    _exit(127);
  }
  const auto deadline = t0 + std::chrono::seconds(timeout_s);
  int status = 0;
  rusage usage{};
  // wait4 returns 0 while the child runs and fills in usage once it has ended. Looking every 5 ms
  // can lengthen the measured time by about as much.
  while (wait4(child, &status, WNOHANG, &usage) == 0) {
    if (Clock::now() > deadline) {
      kill(child, SIGKILL);
      waitpid(child, nullptr, 0);
      throw std::runtime_error(what + " took longer than " + std::to_string(timeout_s) + " s");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) throw std::runtime_error(what + " failed; see " + log_path);
  return {std::chrono::duration<double>(Clock::now() - t0).count(), int64_t{usage.ru_maxrss} * 1024};
}

Memory memory_of(pid_t pid) {
  Memory m;
  // The kernel gives these sizes in units of 1024 bytes. If the file cannot be opened, m keeps its
  // initial values.
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (in >> key) {
    if (key == "VmRSS:") {
      in >> m.rss;
      m.rss *= 1024;
    } else if (key == "VmHWM:") {
      in >> m.peak;
      m.peak *= 1024;
    }
    in.ignore(1 << 20, '\n');
  }
  return m;
}

void reset_peak(pid_t pid) {
  std::ofstream clear("/proc/" + std::to_string(pid) + "/clear_refs");
  // Writing 5 sets VmHWM back to the current resident size; the flush below forces the write, so
  // that a refusal shows.
  clear << "5";
  if (!clear.flush()) throw std::runtime_error("cannot reset the peak memory of process " + std::to_string(pid));
}

double cpu_seconds(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Fields after the command name, which stands in parentheses and may hold blanks.
  size_t close = text.rfind(')');
  if (close == std::string::npos) return 0;
  // Past the parenthesis and a blank, the first field read is number 3. Fields 14 and 15 are user
  // and system time in clock ticks: 250 and 50 at 100 ticks a second make 3 s.
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 3; i <= 15 && fields >> field; ++i) {
    if (i == 14 || i == 15) ticks += std::stod(field);
  }
  return ticks / double(sysconf(_SC_CLK_TCK));
}

// Finer than the clock ticks of cpu_seconds, but the sum covers just the threads that exist now,
// while cpu_seconds keeps the time of ended ones.
double threads_cpu_seconds(pid_t pid) {
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  double ns = 0;
  for (const auto& task : std::filesystem::directory_iterator(tasks)) {
    // Its first field: the nanoseconds it ran.
    std::ifstream in(task.path() / "schedstat");
    double ran = 0;
    if (in >> ran) ns += ran;
  }
  return ns / 1e9;
}

int64_t read_chars(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/io");
  std::string key;
  int64_t n = 0;
  while (in >> key >> n) {
    if (key == "rchar:") return n;
  }
  throw std::runtime_error("cannot read /proc/" + std::to_string(pid) + "/io");
}

uint16_t free_port(const std::string& host) {
  sockaddr_in a = resolve(host, 0);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw sys_error("socket");
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    throw sys_error("bind");
  }
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

bool wait_until_listening(const std::string& host, uint16_t port, ChildProcess& child, int timeout_ms) {
  sockaddr_in a = resolve(host, port);
  auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  while (Clock::now() < deadline) {
    if (!child.running()) return false;
    // A fresh socket for each try, since one whose connect failed cannot portably be used again.
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw sys_error("socket");
    int rc = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::close(fd);
    if (rc == 0) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace road
