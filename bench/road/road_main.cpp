// Benchmarks of the main road against a real ostrel_server process:
//   throughput  one client replaying a job, against ostrel_server and against the Python
//               ceiling (a SimpleXMLRPCServer whose methods do nothing); both rates, ratio;
//               then test_connection as often on the same connection (the endpoint's ceiling)
//   scale       time per request around 1,000, 10,000 and 100,000 testcases of one script
//   memory      peak resident size of the serving process after those 100,000 testcases
//   reports     generate_xml_reports after them, beside xmllint --format on the file it wrote
//   clients     32 client processes under one job runner, each reporting its own script;
//               32 asking test_connection alone; the same clients against the Python nil
//               server (threaded)
//   logview     generate_html_logs on a job of 20,000 testcases, the page in headless
//               Chromium (load, expand all, collapse all), beside Ant's junitreport
//   answers     32 peers that read answers of 24 MiB at 16 KiB/s under an answer budget of
//               64 MiB: the server's peak memory and CPU per MiB sent, beside Python's; then
//               16 peers at 256 KiB/s, their answers from memory and from the answer file: CPU
//               and bytes read per byte sent
// Load goes only to this host's own name; every loop is bounded in count and time. The
// servers and browsers end with the run, and its work folder too unless --keep.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "benchmarks.hpp"
#include "work_folder.hpp"

using road::Options;

namespace {

// Records calls instead of sending them; answers nil.
class Recorder : public road::Transport {
 public:
  const std::string& post(std::string_view body) override {
    bodies.emplace_back(body);
    return nil_;
  }
  std::vector<std::string> bodies;

 private:
  std::string nil_ = "<?xml version='1.0'?>\n<methodResponse>\n<params>\n<param>\n<value><nil/></value></param>\n"
                     "</params>\n</methodResponse>\n";
};

// Prints one job of one testcase, each body followed by a line "\f".
void print_sample(const Options& o) {
  Recorder rec;
  Options one = o;
  one.scripts = 1;
  one.testcases = 1;
  road::replay_job(rec, one, "/tmp/testscript.log", road::Deadline(60));
  for (const auto& b : rec.bodies) std::printf("%s\f\n", b.c_str());
}

// The usage on standard output with status 0 when asked for, else on standard error with 2.
[[noreturn]] void usage(bool asked = false) {
  std::fprintf(asked ? stdout : stderr,
               "usage: ostrel_road_bench --server PATH --nil-server PATH [--python PATH] [--only NAME]...\n"
               "       [--scripts N] [--testcases M] [--repeats R] [--scale-testcases N] [--clients N]\n"
               "       [--client-testcases M] [--logview-testcases N] [--browser-driver PATH] [--time-limit S]\n"
               "       [--workdir DIR] [--keep] [--no-ceiling] [--sample]\n"
               "  NAME is throughput, scale (with memory and reports), clients, logview or answers\n"
               "  the work folder is made in DIR (default /tmp) and removed at the end, unless --keep\n");
  std::exit(asked ? 0 : 2);
}

// Every benchmark that o asks for, in turn; 1 with "benchmark failed: ..." on standard
// error when one of them fails.
int run_benchmarks(const Options& o) {
  try {
    std::printf("ostrel road benchmarks on %s (%u cores this run may use, of %u), work folder %s\n",
                o.host.c_str(), road::usable_cores(), std::thread::hardware_concurrency(), o.workdir.c_str());
    if (o.wanted("throughput")) road::throughput(o);
    if (o.wanted("scale") || o.wanted("memory")) road::scale_and_memory(o);
    if (o.wanted("clients")) road::many_clients(o);
    if (o.wanted("logview")) road::logview_figures(o);
    if (o.wanted("answers")) road::answer_figures(o);
  } catch (const std::exception& e) {
    std::fflush(stdout);
    std::fprintf(stderr, "benchmark failed: %s\n", e.what());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // figures show as they come, also in a pipe
  Options o;
  try {
    o = road::parse_options(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const road::OptionError& e) {
    std::fprintf(stderr, "ostrel_road_bench: %s\n", e.what());
    usage();
  }
  if (o.help) usage(true);
  if (o.sample) {
    print_sample(o);
    return 0;
  }
  if (o.host.empty()) o.host = road::host_name();
  try {
    o.workdir = road::make_work_folder(o.workdir.empty() ? "/tmp" : o.workdir);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "benchmark failed: %s\n", e.what());
    return 1;
  }
  return road::run_in_work_folder(o.workdir, o.keep, [&] { return run_benchmarks(o); });
}
