// Benchmarks of the main road against a real ostrel_server process:
//   throughput  one client replaying a job, against ostrel_server and against the Python
//               ceiling (a SimpleXMLRPCServer whose methods do nothing); both rates, ratio;
//               then test_connection as often on the same connection (the endpoint's ceiling)
//   scale       time per request around 1,000, 10,000 and 100,000 testcases of one script
//   memory      peak resident size of the serving process after those 100,000 testcases
//   reports     generate_xml_reports after them, beside xmllint --format on the file it wrote
//   clients     32 client processes under one job runner, each reporting its own script;
//               the same clients against the Python nil server (threaded)
//   logview     generate_html_logs on a job of 20,000 testcases, the page in headless
//               Chromium (load, expand all, collapse all), beside Ant's junitreport
// Load goes only to this host's own name; every loop is bounded in count and time.
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <thread>
#include <vector>

#include "benchmarks.hpp"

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
               "  NAME is throughput, scale (with memory and reports), clients or logview\n");
  std::exit(asked ? 0 : 2);
}

// The value of a count option (the time limit in seconds among them): a whole number from
// 1 to the most that T holds, else the usage.
template <class T>
T count(const std::string& option, const std::string& text) {
  T n = 0;
  const char* end = text.data() + text.size();
  const auto [at, error] = std::from_chars(text.data(), end, n);
  if (error != std::errc() || at != end || n < 1) {
    std::fprintf(stderr, "ostrel_road_bench: %s takes a whole number from 1 to %s, not '%s'\n", option.c_str(),
                 std::to_string(std::numeric_limits<T>::max()).c_str(), text.c_str());
    usage();
  }
  return n;
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage();
      return argv[++i];
    };
    if (a == "-h" || a == "--help") usage(true);
    else if (a == "--server") o.server = value();
    else if (a == "--nil-server") o.nil_server = value();
    else if (a == "--python") o.python = value();
    else if (a == "--host") o.host = value();
    else if (a == "--workdir") o.workdir = value();
    else if (a == "--keep") o.keep = true;
    else if (a == "--only") o.only.insert(value());
    else if (a == "--scripts") o.scripts = count<int>(a, value());
    else if (a == "--testcases") o.testcases = count<int>(a, value());
    else if (a == "--repeats") o.repeats = count<int>(a, value());
    else if (a == "--scale-testcases") o.scale_testcases = count<int64_t>(a, value());
    else if (a == "--clients") o.clients = count<int>(a, value());
    else if (a == "--client-testcases") o.client_testcases = count<int>(a, value());
    else if (a == "--logview-testcases") o.logview_testcases = std::max<int64_t>(4, count<int64_t>(a, value()));
    else if (a == "--browser-driver") o.browser_driver = value();
    else if (a == "--time-limit") o.time_limit = count<int>(a, value());
    else if (a == "--sample") o.sample = true;
    else if (a == "--no-ceiling") o.ceiling = false;
    else usage();
  }
  if (o.host.empty()) o.host = road::host_name();
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // figures show as they come, also in a pipe
  Options o = parse(argc, argv);
  if (o.sample) {
    print_sample(o);
    return 0;
  }
  if (o.server.empty() || o.nil_server.empty()) usage();
  bool made_workdir = o.workdir.empty();
  if (made_workdir) {
    char tmpl[] = "/tmp/ostrel-bench-XXXXXX";
    if (!mkdtemp(tmpl)) {
      std::perror("mkdtemp");
      return 1;
    }
    o.workdir = tmpl;
  }
  auto wanted = [&](const char* name) { return o.only.empty() || o.only.count(name) > 0; };
  if (wanted("logview") && o.browser_driver.empty()) usage();
  int rc = 0;
  try {
    std::printf("ostrel road benchmarks on %s (%u cores this run may use, of %u), work folder %s\n",
                o.host.c_str(), road::usable_cores(), std::thread::hardware_concurrency(), o.workdir.c_str());
    if (wanted("throughput")) road::throughput(o);
    if (wanted("scale") || wanted("memory")) road::scale_and_memory(o);
    if (wanted("clients")) road::many_clients(o);
    if (wanted("logview")) road::logview_figures(o);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "benchmark failed: %s\n", e.what());
    rc = 1;
  }
  std::fflush(stdout);
  if (made_workdir && !o.keep && rc == 0) std::filesystem::remove_all(o.workdir);
  return rc;
}
