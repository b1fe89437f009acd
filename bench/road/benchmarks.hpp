// The main-road benchmarks. Each prints its figures and throws std::runtime_error when a
// request fails or a check does not hold.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "bench_setup.hpp"
#include "transport.hpp"

namespace road {

struct ClientId;

// One client against ostrel_server and against the Python ceiling.
void throughput(const Options& o);
// Time per request against the size of one test script, memory per testcase, and the
// whole-job queries on that job.
void scale_and_memory(const Options& o);
// One report request of client on the server, timed, with the serving process's peak
// resident size reset just before it: its wall time and the memory before and after.
struct ReportRun {
  double seconds = 0;
  Memory before;
  Memory after;
  int64_t extra_peak() const { return after.peak - before.rss; }
};
struct Struct;
ReportRun timed_report(const Options& o, const OstrelServer& server, const ClientId& client,
                       std::string_view method, const Struct& members);

// generate_xml_reports on the server after the scale job, beside xmllint --format.
void report_figures(const Options& o, const OstrelServer& server, const ClientId& runner, int64_t testcases);
// Many client processes under one job runner at once.
void many_clients(const Options& o);
// The log-view page of a large job: written by the server, then in headless Chromium,
// beside Ant's junitreport where it can run.
void logview_figures(const Options& o);
// Many peers that read large answers slowly under the server's answer budget, and answers sent
// from the answer file beside answers sent from memory; beside Python's.
void answer_figures(const Options& o);

struct Replay {
  int64_t requests = 0;
  double seconds = 0;
  double server_cpu = 0;  // seconds of CPU that the serving process used
  double client_cpu = 0;  // and the load client
  double rate() const { return double(requests) / seconds; }
};
// One job of o.scripts test scripts of o.testcases testcases, all on one connection.
Replay replay_job(Transport& conn, const Options& o, const std::string& logfile, const Deadline& deadline);
// test_connection count times on one connection: what the endpoint itself costs. Throws for a
// fault.
Replay connection_stream(Transport& conn, int64_t count, const Deadline& deadline);

class RpcClient;
// The median time of get_summary from the job runner at the suite; throws when the counts
// differ from passed and failed.
double time_suite_summary(RpcClient& job, int64_t passed, int64_t failed);
struct SummaryReport {
  double seconds = 0;
  std::string answer;
};
// One get_summary_test; throws when it does not list entries elements.
SummaryReport time_summary_test(RpcClient& job, int64_t entries);
// The time that Python's xmlrpc.client takes to read the answer.
double python_loads_seconds(const Options& o, const std::string& answer);

}  // namespace road
