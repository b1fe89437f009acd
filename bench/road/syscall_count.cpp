/*
 * Attaches strace to a running process and turns its summary table into counts. The constructor
 * starts strace and polls /proc until the kernel names that child as the tracer. stop() has to end
 * strace before it reads the table, because the summary is written only on detaching; table_
 * carries the file's path from one to the other.
 */
#include "syscall_count.hpp"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

namespace road {

namespace {

constexpr const char* kStrace = "/usr/bin/strace";

// The pid that traces pid, from /proc; 0 for none.
pid_t tracer_of(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  for (std::string key; in >> key;) {
    if (key == "TracerPid:") {
      pid_t tracer = 0;
      in >> tracer;
      return tracer;
    }
    // Drops the rest of the line, so the next word read is a key and never part of a value.
    in.ignore(1 << 20, '\n');
  }
  return 0;
}

}  // namespace

SyscallCounter::SyscallCounter(pid_t pid, const std::string& dir) : table_(dir + "/syscalls.txt") {
  strace_ = std::make_unique<ChildProcess>(
      std::vector<std::string>{kStrace, "-c", "-f", "-o", table_, "-p", std::to_string(pid)}, dir + "/strace.log",
      false);
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // A started strace has not necessarily attached yet. Comparing with its own pid also keeps a
  // different tracer from passing for it.
  while (tracer_of(pid) != strace_->pid()) {
    if (!strace_->running() || std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error(std::string(kStrace) + " could not attach; see " + dir + "/strace.log");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

SyscallCounts SyscallCounter::stop() {
  strace_->stop();  // on SIGTERM it detaches and writes its table
  // "% time  seconds  usecs/call  calls  [errors]  syscall" rows, and a last one named "total".
  SyscallCounts counts;
  std::ifstream in(table_);
  for (std::string line; std::getline(in, line);) {
    std::istringstream row(line);
    std::vector<std::string> fields;
    for (std::string f; row >> f;) fields.push_back(f);
    // The headings and the dashed rule have no digit in the fourth column. The errors column is
    // blank for a call that never failed, which leaves five fields instead of six, so the name is
    // taken from the back.
    if (fields.size() < 5 || !std::isdigit(static_cast<unsigned char>(fields[3][0]))) continue;
    const int64_t calls = std::stoll(fields[3]);
    if (fields.back() == "total") {
      counts.total = calls;
    } else {
      counts.by_name.emplace_back(fields.back(), calls);
    }
  }
  if (counts.total == 0) throw std::runtime_error("strace counted no system call; see " + table_);
  std::stable_sort(counts.by_name.begin(), counts.by_name.end(),
                   [](const auto& a, const auto& b) { return a.second > b.second; });
  return counts;
}

}  // namespace road
