// The report figures of the scale job: generate_xml_reports on the serving process (wall
// time, extra peak memory while writing, memory kept after) beside xmllint --format
// re-printing the ResultsDetails.xml that it wrote, measured in the same run.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "benchmarks.hpp"
#include "http_connection.hpp"
#include "job_stream.hpp"

namespace road {

namespace {

constexpr double kMiB = 1 << 20;

// Makes the process's peak resident size (VmHWM) start again from its resident size now.
void reset_peak(pid_t pid) {
  std::ofstream clear("/proc/" + std::to_string(pid) + "/clear_refs");
  clear << "5";
  if (!clear.flush()) throw std::runtime_error("cannot reset the peak memory of process " + std::to_string(pid));
}

struct Run {
  double seconds = 0;
  int64_t peak = 0;  // bytes
};

// Runs xmllint --format on path, its output to /dev/null; its wall time and peak memory.
Run xmllint_format(const std::string& path) {
  auto t0 = Clock::now();
  pid_t child = fork();
  if (child < 0) throw std::runtime_error("fork failed");
  if (child == 0) {
    int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    execlp("xmllint", "xmllint", "--format", path.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (wait4(child, &status, 0, &usage) != child || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    throw std::runtime_error("xmllint --format failed (is libxml2-utils installed?)");
  return {seconds_since(t0), int64_t{usage.ru_maxrss} * 1024};
}

}  // namespace

void report_figures(const Options& o, const OstrelServer& server, const ClientId& runner, int64_t testcases) {
  HttpConnection conn(o.host, server.port, 600000);
  RpcClient rpc(conn, runner);
  const pid_t pid = server.process->pid();
  reset_peak(pid);
  const Memory before = memory_of(pid);
  auto t0 = Clock::now();
  rpc.begin();
  rpc.call("generate_xml_reports", rpc.finish("generate_xml_reports"));
  const double seconds = seconds_since(t0);
  const Memory after = memory_of(pid);
  const std::string details = server.dir + "/ResultsDetails.xml";
  const double size = double(std::filesystem::file_size(details));
  const Run lint = xmllint_format(details);

  const double extra = double(after.peak - before.rss);
  std::printf("\n== reports: generate_xml_reports after the %lld-testcase script (ResultsDetails.xml %.1f MiB)\n",
              static_cast<long long>(testcases), size / kMiB);
  std::printf("  generate_xml_reports   %7.2f s   extra peak memory %7.1f MiB   (kept after: %.1f MiB)\n", seconds,
              extra / kMiB, double(after.rss - before.rss) / kMiB);
  std::printf("  xmllint --format       %7.2f s   peak memory       %7.1f MiB\n", lint.seconds,
              double(lint.peak) / kMiB);
  std::printf("  time                   %7.2f x xmllint          target < 1: %s\n", seconds / lint.seconds,
              seconds < lint.seconds ? "met" : "MISSED");
  std::printf("  extra peak memory      %7.1f MiB                 target < 1024: %s\n", extra / kMiB,
              extra < 1024 * kMiB ? "met" : "MISSED");
}

}  // namespace road
