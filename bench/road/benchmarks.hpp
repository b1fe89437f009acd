// The main-road benchmarks. Each prints its figures and throws std::runtime_error when a
// request fails or a check does not hold.
#pragma once

#include <cstdint>
#include <string>

#include "bench_setup.hpp"
#include "transport.hpp"

namespace road {

struct ClientId;

// One client against ostrel_server and against the Python ceiling.
void throughput(const Options& o);
// Time per request against the size of one test script, and memory per testcase.
void scale_and_memory(const Options& o);
// generate_xml_reports on the server after the scale job, beside xmllint --format.
void report_figures(const Options& o, const OstrelServer& server, const ClientId& runner, int64_t testcases);
// Many client processes under one job runner at once.
void many_clients(const Options& o);

struct Replay {
  int64_t requests = 0;
  double seconds = 0;
  double server_cpu = 0;  // seconds of CPU that the serving process used
  double client_cpu = 0;  // and the load client
  double rate() const { return double(requests) / seconds; }
};
// One job of o.scripts test scripts of o.testcases testcases, all on one connection.
Replay replay_job(Transport& conn, const Options& o, const std::string& logfile, const Deadline& deadline);

}  // namespace road
