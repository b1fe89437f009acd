// The options of ostrel_road_bench and how its command line is read: every value is checked
// before anything is made or run.
#pragma once

#include <cstdint>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace road {

struct Options {
  std::string server;  // the ostrel_server program
  std::string python = "/usr/bin/python3";
  std::string nil_server;      // nil_xmlrpc_server.py
  std::string browser_driver;  // logview_browser.py
  std::string host;            // this host's name, where both servers listen
  std::string workdir;         // the run's work folder, made in /tmp or in --workdir
  bool keep = false;
  std::set<std::string> only;
  int scripts = 4;
  int testcases = 500;
  int repeats = 3;
  int64_t scale_testcases = 100000;
  int clients = 32;
  int client_testcases = 1000;
  int64_t logview_testcases = 20000;
  int time_limit = 900;  // seconds per benchmark
  bool sample = false;
  bool ceiling = true;
  bool help = false;  // -h or --help: the usage, nothing run

  // True when the run includes the benchmark name: no --only, or one that names it.
  bool wanted(const std::string& name) const { return only.empty() || only.count(name) > 0; }
};

// The benchmarks that --only may name, in the order a full run runs them.
extern const std::vector<std::string> kBenchmarks;

// A command line that ostrel_road_bench does not take; what() says why.
class OptionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The options of args (the arguments after the program's name). --workdir must name an
// existing folder, in which the run's work folder is then made. Throws OptionError for an
// unknown argument, a missing value, a count out of its range, an unknown benchmark, a
// --workdir that is no folder, or a program that the benchmarks asked for need and that is
// not given; -h or --help stops the reading there, with help set.
Options parse_options(const std::vector<std::string>& args);

}  // namespace road
