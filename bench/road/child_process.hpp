// A server program that a benchmark starts and stops: spawned with a pipe on its
// standard input (closing it tells the Python ceiling to end) and optionally one on its
// standard output, the rest going to a log file. The destructor stops it.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace road {

class ChildProcess {
 public:
  // Starts argv[0] (a path) with the arguments, in this process's environment with the
  // NAME=VALUE settings of env added or replaced. With read_stdout, the program's standard
  // output is a pipe read by read_line; otherwise it goes to log_path with its errors.
  ChildProcess(const std::vector<std::string>& argv, const std::string& log_path, bool read_stdout,
               const std::vector<std::string>& env = {});
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  // One line of the program's output without its line end; throws std::runtime_error
  // after timeout_ms or when the program ends first.
  std::string read_line(int timeout_ms);
  // True while the program runs.
  bool running();
  // Closes its standard input, then SIGTERM, then after grace_ms SIGKILL; waits for it.
  void stop(int grace_ms = 5000);

 private:
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int stdout_fd_ = -1;
  std::string pending_;
  bool reaped_ = false;
};

// A program that ran to its end: its wall time and peak resident size (bytes).
struct Finished {
  double seconds = 0;
  int64_t peak = 0;
};
// Runs argv[0] (found on PATH) with the arguments, standard input /dev/null and its output
// and errors to log_path, until it ends; killed after timeout_s. Throws std::runtime_error
// naming what when it cannot start, is killed or does not exit with status 0.
Finished run_to_end(const std::vector<std::string>& argv, const std::string& log_path, int timeout_s,
                    const std::string& what);

// Resident set now and its peak (VmRSS, VmHWM) of a process, in bytes.
struct Memory {
  int64_t rss = 0;
  int64_t peak = 0;
};
Memory memory_of(pid_t pid);
// Makes the process's peak resident size (VmHWM) start again from its resident size now.
void reset_peak(pid_t pid);

// CPU time (user and system) that a process has used so far, in seconds.
double cpu_seconds(pid_t pid);
// The processor time that the live threads of pid have used, in seconds, to the nanosecond.
double threads_cpu_seconds(pid_t pid);
// The bytes that the read-type system calls of a process have returned so far (/proc/PID/io's
// rchar): read, pread and readv of any file, and what sendfile read. Not among them: recv and
// recvmsg on sockets.
int64_t read_chars(pid_t pid);

// A TCP port that was free on host a moment ago.
uint16_t free_port(const std::string& host);
// Waits until host:port accepts a connection; false after timeout_ms or when the child ends.
bool wait_until_listening(const std::string& host, uint16_t port, ChildProcess& child, int timeout_ms);

}  // namespace road
