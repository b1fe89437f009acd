// The log-view figures: a job of four test scripts whose testcases each have two sections
// of about 0.5 KB of log, reported to a real ostrel_server; then generate_html_logs (wall
// time, the serving process's extra peak memory, the page's size), the page in headless
// Chromium (load, expand all, collapse all, also after a walk through the page expanded, timed
// inside the page by logview_browser.py, the states that its buttons tell after them, and the
// page's height that the browser guesses after expand all, also after a walk through the page,
// and after collapse all that follows a walk, against its true heights),
// the same at a tenth of the job to show that the clicks grow linearly, and Ant's
// junitreport over the job's xunit.xml as the peer; then the extra peak memory of the page of
// a job whose one section has a log slice of 256 MiB.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <stdexcept>
#include <thread>

#include "benchmarks.hpp"
#include "http_connection.hpp"
#include "job_stream.hpp"

namespace road {

namespace {

constexpr double kMiB = 1 << 20;
constexpr int kScripts = 4;
constexpr int64_t kLargeSlice = int64_t(256) << 20;

// A test script's log file, to which each section appends five lines, about 0.5 KB.
class ScriptLog {
 public:
  explicit ScriptLog(std::string path)
      : path_(std::move(path)), fd_(::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644)) {
    if (fd_ < 0) throw std::runtime_error("cannot create " + path_);
  }
  ScriptLog(const ScriptLog&) = delete;
  ScriptLog& operator=(const ScriptLog&) = delete;
  ~ScriptLog() { ::close(fd_); }

  const std::string& path() const { return path_; }
  int64_t bytes() const { return bytes_; }

  void section(int64_t testcase, const char* section) { write(lines(testcase, section)); }

  // Log lines of many testcases, bytes of them.
  void fill(int64_t bytes) {
    std::string block;
    for (int64_t i = 0; block.size() < (1 << 20); ++i) block += lines(i, "test");
    for (int64_t left = bytes; left > 0; left -= int64_t(block.size()))
      write(std::string_view(block).substr(0, size_t(std::min<int64_t>(left, int64_t(block.size())))));
  }

 private:
  void write(std::string_view text) {
    if (::write(fd_, text.data(), text.size()) != ssize_t(text.size()))
      throw std::runtime_error("cannot write " + path_);
    bytes_ += int64_t(text.size());
  }

  static std::string lines(int64_t testcase, const char* section) {
    const std::string tc = ScriptRun::tcid(testcase);
    const int s = int(testcase % 60), ms = int(testcase * 37 % 1000), dut = int(testcase % 24) + 1;
    const long rx = 100000 + testcase * 13 % 90000;
    char buf[1024];
    const int n = std::snprintf(
        buf, sizeof buf,
        "2024-03-05 14:07:%02d,%03d INFO    [%s %s] connecting to dut-%d (10.1.%d.%d) over ssh, attempt 1 of 3\n"
        "2024-03-05 14:07:%02d,%03d DEBUG   [%s %s] > show interfaces counters ethernet 1/%d detail\n"
        "2024-03-05 14:07:%02d,%03d DEBUG   [%s %s] < rx %ld packets, tx %ld packets, 0 errors, 0 drops\n"
        "2024-03-05 14:07:%02d,%03d WARNING [%s %s] counters: <expected> %ld & <seen> %ld on the rx side\n"
        "2024-03-05 14:07:%02d,%03d INFO    [%s %s] section %s done in %d ms, closing the session\n",
        s, ms, tc.c_str(), section, dut, dut, int(testcase % 250) + 1, s, ms, tc.c_str(), section, dut, s, ms,
        tc.c_str(), section, rx, rx - 2, s, ms, tc.c_str(), section, rx, rx - 2, s, ms, tc.c_str(), section, section,
        200 + ms);
    return std::string(buf, size_t(n));
  }

  std::string path_;
  int fd_;
  int64_t bytes_ = 0;
};

struct Job {
  int64_t testcases = 0;
  int64_t requests = 0;
  int64_t log_bytes = 0;  // written inside the sections: what the page shows
  double seconds = 0;
};

// The job of testcases testcases in kScripts test scripts; the job run is stopped, so the
// runner's context is the suite.
Job report_job(const Options& o, const OstrelServer& server, const ClientId& runner, int64_t testcases) {
  Deadline deadline(o.time_limit);
  HttpConnection conn(o.host, server.port);
  RpcClient job(conn, runner);
  auto t0 = Clock::now();
  register_client(job, {"", ""});
  open_job(job, "logview");
  Job made;
  for (int k = 0; k < kScripts; ++k) {
    RpcClient rpc(conn, {o.host, std::to_string(2000 + k)});
    register_client(rpc, runner);
    ScriptLog log(server.dir + "/script-" + std::to_string(k + 1) + ".log");
    ScriptRun run(rpc, log.path(), "Task-" + std::to_string(k + 1));
    run.on_section([&log](int64_t i, const char* section) { log.section(i, section); });
    run.open();
    const int64_t first = testcases * k / kScripts, end = testcases * (k + 1) / kScripts;
    for (int64_t i = first; i < end; ++i) {
      run.testcase(i);
      if (i % 64 == 0) deadline.check();
    }
    run.close_sections();
    run.stop();
    made.testcases += run.testcases();
    made.requests += rpc.requests();
    made.log_bytes += log.bytes();
  }
  job.begin();
  job.call("stop_jobrun", job.finish("stop_jobrun"));
  made.requests += job.requests();
  made.seconds = seconds_since(t0);
  return made;
}

struct PageRun {
  ReportRun request;
  int64_t size = 0;
};

PageRun write_page(const Options& o, const OstrelServer& server, const ClientId& runner, const std::string& path) {
  Struct file;
  file.text("file", path);
  return PageRun{timed_report(o, server, runner, "generate_html_logs", file),
                 int64_t(std::filesystem::file_size(path))};
}

// The page of a job of one testcase whose "test" section has kLargeSlice bytes of log; the
// page is removed once measured.
PageRun large_slice_page(const Options& o, const ClientId& runner) {
  OstrelServer server = start_ostrel(o, "logview-large");
  {
    HttpConnection conn(o.host, server.port);
    RpcClient job(conn, runner);
    register_client(job, {"", ""});
    open_job(job, "logview-large");
    RpcClient rpc(conn, {o.host, "2000"});
    register_client(rpc, runner);
    ScriptLog log(server.dir + "/script-1.log");
    ScriptRun run(rpc, log.path(), "Task-1");
    run.on_section([&log](int64_t, const char* section) {
      if (std::string_view(section) == "test") log.fill(kLargeSlice);
    });
    run.open();
    run.testcase(0);
    run.close_sections();
    run.stop();
    job.begin();
    job.call("stop_jobrun", job.finish("stop_jobrun"));
  }
  const std::string page = server.dir + "/log_view.html";
  const PageRun run = write_page(o, server, runner, page);
  server.process->stop();
  std::filesystem::remove(page);
  return run;
}

// The figures that logview_browser.py prints for the page, by name.
std::map<std::string, double> browse(const Options& o, const std::string& page, bool clicks) {
  std::vector<std::string> argv{o.python, o.browser_driver, page, "--time-limit", std::to_string(o.time_limit)};
  if (clicks) argv.push_back("--expand-collapse");
  const std::string log = page + ".browser.log";
  ChildProcess driver(argv, log, true);
  std::map<std::string, double> figures;
  try {
    for (;;) {
      std::string line = driver.read_line(o.time_limit * 1000);
      if (line == "done") break;
      const size_t blank = line.find(' ');
      if (blank == std::string::npos) throw std::runtime_error("unexpected line: " + line);
      figures[line.substr(0, blank)] = std::stod(line.substr(blank + 1));
    }
  } catch (const std::exception& e) {
    throw std::runtime_error(std::string("the page in Chromium: ") + e.what() + "; see " + log);
  }
  // It ends the browser and removes its profile by itself.
  for (int waited = 0; driver.running() && waited < 300; ++waited)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  return figures;
}

void check_clicks(std::map<std::string, double>& f, int64_t testcases) {
  if (f["logs"] != double(2 * testcases) || f["shown_expanded"] != f["sampled"] || f["shown_collapsed"] != 0 ||
      f.count("states_wrong") == 0 || f["states_wrong"] != 0) {
    throw std::runtime_error("the page's log blocks: " + std::to_string(int64_t(f["logs"])) + " for " +
                             std::to_string(2 * testcases) + " sections; of " + std::to_string(int64_t(f["sampled"])) +
                             " checked, " + std::to_string(int64_t(f["shown_expanded"])) + " shown after Expand all, " +
                             std::to_string(int64_t(f["shown_collapsed"])) + " after Collapse all; " +
                             (f.count("states_wrong") ? std::to_string(int64_t(f["states_wrong"])) : "no count of") +
                             " buttons telling another state than their entries'");
  }
}

std::string fixed(double v, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

// How far a height is from the page's laid-out height, in percent.
double off_by(double height, double laid_out) { return 100 * (height - laid_out) / laid_out; }
// How far a height may be off the laid-out one, in percent either way.
constexpr Target kWithin10{Target::AtMost, 10};
// The percent with the digits that say whether it is within 10 %.
std::string percent_off(double percent) {
  return (percent < 0 ? "-" : percent > 0 ? "+" : "") + figure(std::abs(percent), 1, kWithin10) + " %";
}

bool on_path(const char* program) {
  const char* path = std::getenv("PATH");
  for (std::string_view rest = path ? path : ""; !rest.empty();) {
    const size_t colon = rest.find(':');
    const std::string dir(rest.substr(0, colon));
    if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    rest = colon == std::string_view::npos ? "" : rest.substr(colon + 1);
  }
  return false;
}

// The <testsuite> elements of xunit.xml, each into a file of its own in dir, since
// junitreport reads one suite per file.
void split_suites(const std::string& xunit, const std::string& dir) {
  std::ifstream in(xunit, std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  int files = 0;
  for (size_t at = text.find("<testsuite "); at != std::string::npos; at = text.find("<testsuite ", at)) {
    const size_t head_end = text.find('>', at);
    if (head_end == std::string::npos) break;
    size_t end = text[head_end - 1] == '/' ? head_end + 1 : text.find("</testsuite>", head_end);
    if (end == std::string::npos) break;
    if (text[head_end - 1] != '/') end += std::string_view("</testsuite>").size();
    std::ofstream(dir + "/TEST-" + std::to_string(++files) + ".xml")
        << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n" << std::string_view(text).substr(at, end - at) << "\n";
    at = end;
  }
  if (files == 0) throw std::runtime_error("no <testsuite> in " + xunit);
}

struct Peer {
  double seconds = 0;  // to build the page
  int64_t peak = 0;    // bytes
  int64_t size = 0;
  double load = 0;  // seconds in Chromium
};

// Ant's junitreport over the suites of xunit.xml into one page (format noframes), and that
// page in Chromium; nullopt, with the reason printed, when Ant cannot run here.
std::optional<Peer> ant_report(const Options& o, const std::string& xunit) {
  if (!on_path("ant") || !std::filesystem::exists("/usr/share/ant/lib/ant-junit.jar")) {
    std::printf("\n  (no peer: Ant's junitreport cannot run here, ant and ant-optional are not installed;\n"
                "   scripts/bench installs them)\n");
    return std::nullopt;
  }
  const std::string dir = std::filesystem::path(xunit).parent_path().string() + "/ant";
  std::filesystem::create_directories(dir + "/html");
  std::filesystem::create_directories(dir + "/suites");
  split_suites(xunit, dir + "/suites");
  std::string build = R"(<project name="peer" default="report">
  <target name="report">
    <junitreport todir="DIR">
      <fileset dir="DIR/suites" includes="TEST-*.xml"/>
      <report format="noframes" todir="DIR/html"/>
    </junitreport>
  </target>
</project>
)";
  for (size_t at = build.find("DIR"); at != std::string::npos; at = build.find("DIR", at + dir.size()))
    build.replace(at, 3, dir);
  std::ofstream(dir + "/build.xml") << build;
  const Finished ant = run_to_end({"ant", "-q", "-f", dir + "/build.xml"}, dir + "/ant.log", o.time_limit,
                                  "ant junitreport");
  const std::string page = dir + "/html/junit-noframes.html";
  return Peer{ant.seconds, ant.peak, int64_t(std::filesystem::file_size(page)),
              browse(o, page, false)["load_ms"] / 1000};
}

}  // namespace

void logview_figures(const Options& o) {
  const int64_t n = o.logview_testcases, small_n = std::max<int64_t>(kScripts, n / 10);
  const ClientId runner{o.host, "1000"};

  OstrelServer server = start_ostrel(o, "logview");
  const Job job = report_job(o, server, runner, n);
  {
    HttpConnection conn(o.host, server.port, 600000);
    RpcClient rpc(conn, runner);
    rpc.begin();
    rpc.call("generate_xunit", rpc.finish("generate_xunit"));
  }
  const std::string page = server.dir + "/log_view.html";
  const PageRun run = write_page(o, server, runner, page);
  server.process->stop();

  OstrelServer small_server = start_ostrel(o, "logview-small");
  report_job(o, small_server, runner, small_n);
  const std::string small_page = small_server.dir + "/log_view.html";
  write_page(o, small_server, runner, small_page);
  small_server.process->stop();
  const PageRun large = large_slice_page(o, runner);

  std::map<std::string, double> big = browse(o, page, true);
  check_clicks(big, job.testcases);
  std::map<std::string, double> small = browse(o, small_page, true);
  check_clicks(small, small_n);
  const std::optional<Peer> ant = ant_report(o, server.dir + "/xunit.xml");
  auto peer = [&](const std::string& text) { return ant ? text : std::string("-"); };

  std::printf("\n== logview: the log page of a job of %lld testcases in %d test scripts, each testcase with\n"
              "   two sections of about 0.5 KB of log (job reported in %.1f s, %lld requests); the peer is\n"
              "   Ant's junitreport (noframes) over the job's xunit.xml, which holds no log text; times are\n"
              "   judged beside the peer's: the page's writing beside Ant's, times in Chromium beside its load\n",
              static_cast<long long>(job.testcases), kScripts, job.seconds, static_cast<long long>(job.requests));
  const double size = double(run.size), ratio = double(run.request.extra_peak()) / size;
  const double markup = double(run.size - job.log_bytes) / double(job.testcases);
  const double load = big["load_ms"] / 1000, expand = big["expand_ms"] / 1000, collapse = big["collapse_ms"] / 1000;
  const double collapse_walk = big["collapse_walk_ms"] / 1000;
  std::printf("  %-26s %-22s %-14s %-7s %s\n", "figure", "ours", "target", "", "peer");
  auto row = [](const char* name, const std::string& ours, const char* target, const char* met,
                const std::string& peer) {
    std::printf("  %-26s %-22s %-14s %-7s %s\n", name, ours.c_str(), target, met, peer.c_str());
  };
  const Target thrice{Target::AtMost, 3}, none{Target::AtMost, 0}, markup_target{Target::AtMost, 600},
      writing{Target::Below, 0.5}, load_target{Target::Below, 0.6}, click{Target::Below, 0.15};
  const double ant_writing = ant ? ant->seconds : 0, ant_load = ant ? ant->load : 0;
  // A time beside the peer's of the same run, "0.28 s = 0.16 x", and its verdict; not measured
  // where the peer did not run.
  auto time_row = [&](const char* name, double seconds, double peer_seconds, const Target& target,
                      const char* target_text, const std::string& peer_text) {
    const Judged j = judge_ratio(seconds, peer_seconds, 2, target);
    row(name, fixed(seconds, 2) + " s" + (ant ? " = " + j.text + " x" : ""), target_text,
        ant ? j.verdict : j.text.c_str(), peer(peer_text));
  };
  time_row("generate_html_logs", run.request.seconds, ant_writing, writing, "< 0.5 x peer",
           fixed(ant_writing, 2) + " s");
  row("extra peak memory",
      fixed(double(run.request.extra_peak()) / kMiB, 1) + " MiB = " + figure(ratio, 2, thrice) + " x page",
      "<= 3 x page", thrice.verdict(ratio),
      peer(ant ? fixed(double(ant->peak) / kMiB, 0) + " MiB (its whole JVM)" : ""));
  row("page", fixed(size / kMiB, 1) + " MiB, log " + fixed(double(job.log_bytes) / kMiB, 1) + " MiB", "", "",
      peer(ant ? fixed(double(ant->size) / kMiB, 1) + " MiB" : ""));
  row("  empty version lines", fixed(big["empty_versions"], 0), "0", none.verdict(big["empty_versions"]), "");
  row("  the rest per testcase", figure(markup, 0, markup_target) + " B", "<= 600 B", markup_target.verdict(markup),
      "");
  const std::string no_buttons = "has none; load " + fixed(ant_load, 2) + " s";
  time_row("load in Chromium", load, ant_load, load_target, "< 0.6 x peer", fixed(ant_load, 2) + " s");
  time_row("Expand all", expand, ant_load, click, "< 0.15 x peer", no_buttons);
  time_row("Collapse all", collapse, ant_load, click, "< 0.15 x peer", no_buttons);
  time_row("  after a walk expanded", collapse_walk, ant_load, click, "< 0.15 x peer", "");
  // Each height beside the laid-out height of the page in that state.
  auto height_row = [&](const char* name, double height, double laid_out) {
    const double off = off_by(height, laid_out);
    row(name, fixed(height / 1e6, 2) + "M/" + fixed(laid_out / 1e6, 2) + "M px " + percent_off(off),
        "within 10 %", kWithin10.verdict(std::abs(off)), "");
  };
  height_row("  height after Expand all", big["height_guessed"], big["height_true"]);
  height_row("  walk, then Expand all", big["height_walk_expanded"], big["height_true"]);
  height_row("  walk, then Collapse all", big["height_walk_collapsed"], big["height_true_collapsed"]);
  const double scale = double(job.testcases) / double(small_n);
  const double expand_growth = big["expand_ms"] / (scale * small["expand_ms"]);
  const double collapse_growth = big["collapse_ms"] / (scale * small["collapse_ms"]);
  std::printf("  at %lld testcases: load %.2f s, Expand all %.3f s, Collapse all %.3f s\n",
              static_cast<long long>(small_n), small["load_ms"] / 1000, small["expand_ms"] / 1000,
              small["collapse_ms"] / 1000);
  std::printf("    heights: after Expand all %s, walk then Expand all %s, walk then Collapse all %s\n",
              percent_off(off_by(small["height_guessed"], small["height_true"])).c_str(),
              percent_off(off_by(small["height_walk_expanded"], small["height_true"])).c_str(),
              percent_off(off_by(small["height_walk_collapsed"], small["height_true_collapsed"])).c_str());
  const Target growth{Target::AtMost, 1.3};
  if (job.testcases < 10 * kScripts) {  // the small job is then as large
    row("growth per testcase", not_measured(10 * kScripts), "", "", "");
  } else {
    row("growth per testcase",
        "expand " + figure(expand_growth, 2, growth) + ", collapse " + figure(collapse_growth, 2, growth), "<= 1.3",
        growth.verdict(std::max(expand_growth, collapse_growth)), "");
  }
  const double large_extra = double(large.request.extra_peak()) / kMiB;
  const Target slice_memory{Target::AtMost, 64};
  std::printf("  page of one 256 MiB slice: extra peak memory %s MiB, target <= 64 MiB: %s   (%.2f s, page %.0f MiB)\n",
              figure(large_extra, 1, slice_memory).c_str(), slice_memory.verdict(large_extra), large.request.seconds,
              double(large.size) / kMiB);
}

}  // namespace road
