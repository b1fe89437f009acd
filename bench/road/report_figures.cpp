// The report figures of the scale job: generate_xml_reports on the serving process (wall
// time, extra peak memory while writing, memory kept after) beside xmllint --format
// re-printing the ResultsDetails.xml that it wrote, measured in the same run.
#include <cstdio>
#include <filesystem>
#include <stdexcept>

#include "benchmarks.hpp"
#include "http_connection.hpp"
#include "job_stream.hpp"

namespace road {

namespace {

constexpr double kMiB = 1 << 20;

}  // namespace

// Runs one report method on a connection of its own, between two memory readings of the serving
// process, from which the caller works out the extra and the kept memory. The readings cover the
// whole process, so other load on the server meanwhile would be counted as the report's.
ReportRun timed_report(const Options& o, const OstrelServer& server, const ClientId& client,
                       std::string_view method, const Struct& members) {
  HttpConnection conn(o.host, server.port, 600000);
  RpcClient rpc(conn, client);
  const pid_t pid = server.process->pid();
  // Reset before the call, or an earlier, higher peak from the script that filled the job would
  // count as the report's.
  reset_peak(pid);
  ReportRun run;
  run.before = memory_of(pid);
  // The clock starts after connecting and reading the memory, so neither counts as report time.
  auto t0 = Clock::now();
  rpc.begin() = members;
  rpc.call(method, rpc.finish(method));
  run.seconds = seconds_since(t0);
  run.after = memory_of(pid);
  return run;
}

void report_figures(const Options& o, const OstrelServer& server, const ClientId& runner, int64_t testcases) {
  const ReportRun run = timed_report(o, server, runner, "generate_xml_reports", Struct());
  const double seconds = run.seconds;
  const Memory& before = run.before;
  const Memory& after = run.after;
  const std::string details = server.dir + "/ResultsDetails.xml";
  // file_size throws when the report is not there, which ends the benchmark before xmllint is
  // started.
  const double size = double(std::filesystem::file_size(details));
  const Finished lint = run_to_end({"xmllint", "--format", details}, "/dev/null", o.time_limit,
                                   "xmllint --format (is libxml2-utils installed?)");

  const double extra = double(after.peak - before.rss);
  std::printf("\n== reports: generate_xml_reports after the %lld-testcase script (ResultsDetails.xml %.1f MiB)\n",
              static_cast<long long>(testcases), size / kMiB);
  std::printf("  generate_xml_reports   %7.2f s   extra peak memory %7.1f MiB   (kept after: %.1f MiB)\n", seconds,
              extra / kMiB, double(after.rss - before.rss) / kMiB);
  std::printf("  xmllint --format       %7.2f s   peak memory       %7.1f MiB\n", lint.seconds,
              double(lint.peak) / kMiB);
  // The time target is a ratio, the memory target a number of MiB: 3 s beside xmllint's 4 s gives
  // 0.75, which is below 1.
  const Target time_target{Target::Below, 1}, memory_target{Target::Below, 1024};
  std::printf("  time                   %7s x xmllint          target < 1: %s\n",
              figure(seconds / lint.seconds, 2, time_target).c_str(), time_target.verdict(seconds / lint.seconds));
  std::printf("  extra peak memory      %7s MiB                 target < 1024: %s\n",
              figure(extra / kMiB, 1, memory_target).c_str(), memory_target.verdict(extra / kMiB));
}

}  // namespace road
