// The system calls that a running process makes, counted by Debian's strace (-c, attached
// with -p), which any user may attach to a child of their own. It stops the process at each
// call, so a counted stretch runs several times slower and is never one that is timed.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "child_process.hpp"

namespace road {

struct SyscallCounts {
  int64_t total = 0;
  std::vector<std::pair<std::string, int64_t>> by_name;  // the most made first
};

class SyscallCounter {
 public:
  // Attaches to pid and returns once counting; strace's files go to dir. Throws
  // std::runtime_error when strace cannot attach in time.
  SyscallCounter(pid_t pid, const std::string& dir);
  // Detaches, and answers the calls of every thread of the process since the attach.
  SyscallCounts stop();

 private:
  std::string table_;
  std::unique_ptr<ChildProcess> strace_;
};

}  // namespace road
