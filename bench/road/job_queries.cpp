// The whole-job queries of the scale benchmark: the suite's counters and the per-test
// summary report, timed on a server that holds a large job, and the time that Python's
// xmlrpc.client takes to read the same report.
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <utility>
#include <vector>

#include "benchmarks.hpp"
#include "job_stream.hpp"

namespace road {

namespace {

// Counts occurrences that do not overlap. what must not be empty, or at would never move on.
int64_t count_of(const std::string& text, std::string_view what) {
  int64_t n = 0;
  for (size_t at = 0; (at = text.find(what, at)) != std::string::npos; at += what.size()) ++n;
  return n;
}

}  // namespace

double time_suite_summary(RpcClient& job, int64_t passed, int64_t failed) {
  std::vector<double> times;
  for (int k = 0; k < 101; ++k) {
    job.begin();
    std::string body = job.finish("get_summary");
    // The clock covers only the round trip: the request is built before it starts, and the answer
    // is checked after it is read.
    auto t0 = Clock::now();
    const std::string& answer = job.post(body);
    times.push_back(seconds_since(t0));
    Answer a = read_answer(answer);
    if (a.fault) throw std::runtime_error("get_summary: fault " + a.fault_text);
    // A counter missing from the answer gives nullopt, which is unequal to any number, so that
    // throws too.
    if (struct_int(answer, "passed") != passed || struct_int(answer, "failed") != failed) {
      throw std::runtime_error("get_summary of the suite does not hold the counts of the job");
    }
  }
  return median_of(std::move(times));
}

SummaryReport time_summary_test(RpcClient& job, int64_t entries) {
  job.begin();
  std::string body = job.finish("get_summary_test");
  SummaryReport r;
  auto t0 = Clock::now();
  // Copied so that the report outlives the connection's answer buffer, which a later post reuses;
  // the copy falls within the measured time.
  r.answer = job.post(body);
  r.seconds = seconds_since(t0);
  Answer a = read_answer(r.answer);
  if (a.fault) throw std::runtime_error("get_summary_test: fault " + a.fault_text);
  // Takes one uid member as one entry of the report.
  int64_t found = count_of(r.answer, "<name>uid</name>");
  if (found != entries) {
    throw std::runtime_error("get_summary_test lists " + std::to_string(found) + " entries, expected " +
                             std::to_string(entries));
  }
  return r;
}

double python_loads_seconds(const Options& o, const std::string& answer) {
  std::string path = o.workdir + "/summary_test_report.xml";
  // The temporary stream is closed at the end of this statement, so the file is complete before
  // Python opens it.
  std::ofstream(path, std::ios::binary) << answer;
  ChildProcess python({o.python, "-c",
                       "import sys, time, xmlrpc.client\n"
                       "data = open(sys.argv[1], 'rb').read()\n"
                       "t = time.perf_counter()\n"
                       "xmlrpc.client.loads(data)\n"
                       "print(time.perf_counter() - t, flush=True)\n",
                       path},
                      o.workdir + "/python-loads.log", true);
  // Python starts its clock after reading the file, so the number covers loads() alone, not the
  // interpreter's start. The wait is at most 10 minutes.
  std::string line = python.read_line(600000);
  python.stop();
  std::filesystem::remove(path);
  return std::stod(line);
}

}  // namespace road
