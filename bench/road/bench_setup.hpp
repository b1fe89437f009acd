// What the main-road benchmarks share: their options, a time limit, and the two servers
// they start (a real ostrel_server, the Python ceiling) on this host's own name.
#pragma once

#include <chrono>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "child_process.hpp"
#include "options.hpp"
#include "targets.hpp"
#include "transport.hpp"

namespace road {

using Clock = std::chrono::steady_clock;

// Ends a benchmark that runs longer than its limit.
class Deadline {
 public:
  explicit Deadline(int seconds) : end_(Clock::now() + std::chrono::seconds(seconds)), seconds_(seconds) {}
  // Throws std::runtime_error once the limit has passed.
  void check() const;
  int seconds_left() const;

 private:
  Clock::time_point end_;
  int seconds_;
};

double seconds_since(Clock::time_point t);
// The middle one of values (of an even count, the upper middle one); values is not empty.
double median_of(std::vector<double> values);
// CPU time that this process has used so far, in seconds.
double self_cpu_seconds();
std::string host_name();

// A running ostrel_server on a port of its own, with the methods it offers.
struct OstrelServer {
  std::unique_ptr<ChildProcess> process;
  uint16_t port = 0;
  std::set<std::string> methods;
  std::string dir;
};
// Starts one in workdir/name with its log there and the NAME=VALUE settings of env; throws
// when it does not listen in time.
OstrelServer start_ostrel(const Options& o, const std::string& name, const std::vector<std::string>& env = {});

struct PythonServer {
  std::unique_ptr<ChildProcess> process;
  uint16_t port = 0;
};
// Starts the Python ceiling; it ends by itself after max_seconds. threaded: a thread per
// connection, so that many clients are served at once.
PythonServer start_python(const Options& o, int max_seconds, bool threaded = false);

// What system.listMethods answers.
std::set<std::string> list_methods(Transport& conn);
// A small log file for the test scripts' logfilepath, made in the work folder.
std::string make_logfile(const Options& o, const std::string& name);

}  // namespace road
