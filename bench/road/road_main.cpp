// Benchmarks of the main road against a real ostrel_server process:
//   throughput  one client replaying a job, against ostrel_server and against the Python
//               ceiling (a SimpleXMLRPCServer whose methods do nothing); both rates, ratio
//   scale       time per request around 1,000, 10,000 and 100,000 testcases of one script
//   memory      peak resident size of the serving process after those 100,000 testcases
//   clients     32 client processes under one job runner, each reporting its own script
// Load goes only to this host's own name; every loop is bounded in count and time.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "child_process.hpp"
#include "http_connection.hpp"
#include "job_stream.hpp"

namespace fs = std::filesystem;
using road::ClientId;
using road::RpcClient;
using road::ScriptRun;
using Clock = std::chrono::steady_clock;

namespace {

struct Options {
  std::string server;
  std::string python = "/usr/bin/python3";
  std::string nil_server;
  std::string host;
  std::string workdir;
  bool keep = false;
  std::set<std::string> only;
  int scripts = 4;
  int testcases = 500;
  int repeats = 3;
  int64_t scale_testcases = 100000;
  int clients = 32;
  int client_testcases = 1000;
  int time_limit = 900;
  bool sample = false;
  bool ceiling = true;
};

double self_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto s = [](const timeval& t) { return double(t.tv_sec) + 1e-6 * double(t.tv_usec); };
  return s(u.ru_utime) + s(u.ru_stime);
}

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

// Ends a benchmark that runs longer than its limit.
class Deadline {
 public:
  explicit Deadline(int seconds) : end_(Clock::now() + std::chrono::seconds(seconds)), seconds_(seconds) {}
  void check() const {
    if (Clock::now() > end_) throw std::runtime_error("time limit of " + std::to_string(seconds_) + " s reached");
  }
  int seconds_left() const {
    return int(std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::seconds>(end_ - Clock::now()).count()));
  }

 private:
  Clock::time_point end_;
  int seconds_;
};

std::string host_name() {
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  return name;
}

// A running ostrel_server on a port of its own, with the methods it offers.
struct OstrelServer {
  std::unique_ptr<road::ChildProcess> process;
  uint16_t port = 0;
  std::set<std::string> methods;
  std::string dir;
};

std::set<std::string> list_methods(road::Transport& conn) {
  const std::string& answer = conn.post(road::method_call("system.listMethods", {}));
  std::set<std::string> names;
  size_t at = 0;
  while ((at = answer.find("<string>", at)) != std::string::npos) {
    at += 8;
    size_t end = answer.find("</string>", at);
    if (end == std::string::npos) break;
    names.insert(answer.substr(at, end - at));
    at = end;
  }
  return names;
}

OstrelServer start_ostrel(const Options& o, const std::string& name) {
  OstrelServer s;
  s.dir = o.workdir + "/" + name;
  fs::create_directories(s.dir);
  for (int attempt = 0; attempt < 3; ++attempt) {
    s.port = road::free_port(o.host);
    s.process = std::make_unique<road::ChildProcess>(
        std::vector<std::string>{o.server, "-p", std::to_string(s.port), "-d", s.dir, "-f", "ostrel.log"},
        s.dir + "/output.log", false);
    if (road::wait_until_listening(o.host, s.port, *s.process, 20000)) break;
    s.process.reset();
  }
  if (!s.process) throw std::runtime_error("ostrel_server did not start; see " + s.dir + "/output.log");
  road::HttpConnection conn(o.host, s.port);
  s.methods = list_methods(conn);
  return s;
}

struct PythonServer {
  std::unique_ptr<road::ChildProcess> process;
  uint16_t port = 0;
};

PythonServer start_python(const Options& o, int max_seconds) {
  PythonServer p;
  p.process = std::make_unique<road::ChildProcess>(
      std::vector<std::string>{o.python, o.nil_server, o.host, std::to_string(max_seconds)},
      o.workdir + "/python-server.log", true);
  std::string line = p.process->read_line(20000);
  if (line.rfind("port ", 0) != 0) throw std::runtime_error("the Python server said: " + line);
  p.port = uint16_t(std::stoi(line.substr(5)));
  return p;
}

std::string make_logfile(const Options& o, const std::string& name) {
  std::string path = o.workdir + "/" + name;
  std::ofstream(path) << "log of the test script\n";
  return path;
}

// ---------------------------------------------------------------------------------------

struct Replay {
  int64_t requests = 0;
  double seconds = 0;
  double server_cpu = 0;  // seconds of CPU that the serving process used
  double client_cpu = 0;  // and the load client
  double rate() const { return double(requests) / seconds; }
};

// One job of o.scripts test scripts of o.testcases testcases, all on one connection.
Replay replay_job(road::Transport& conn, const Options& o, const std::string& logfile, const Deadline& deadline) {
  ClientId runner{o.host, "1000"};
  RpcClient job(conn, runner);
  auto t0 = Clock::now();
  double cpu0 = self_cpu_seconds();
  road::register_client(job, {"", ""});
  road::open_job(job, "throughput");
  int64_t requests = 0;
  for (int s = 0; s < o.scripts; ++s) {
    RpcClient rpc(conn, {o.host, std::to_string(2000 + s)});
    road::register_client(rpc, runner);
    ScriptRun run(rpc, logfile, "Task-" + std::to_string(s + 1));
    run.open();
    for (int i = 0; i < o.testcases; ++i) {
      run.testcase(i);
      if (i % 64 == 0) deadline.check();
    }
    run.close_sections();
    run.stop();
    requests += rpc.requests();
  }
  road::close_job(job);
  Replay r;
  r.seconds = seconds_since(t0);
  r.client_cpu = self_cpu_seconds() - cpu0;
  r.requests = requests + job.requests();
  return r;
}

Replay median(std::vector<Replay> runs) {
  std::sort(runs.begin(), runs.end(), [](const Replay& a, const Replay& b) { return a.seconds < b.seconds; });
  return runs[runs.size() / 2];
}

void throughput(const Options& o) {
  Deadline deadline(o.time_limit);
  std::string logfile = make_logfile(o, "throughput-testscript.log");
  std::vector<Replay> ours, ceiling;
  for (int r = 0; r < o.repeats; ++r) {
    OstrelServer server = start_ostrel(o, "throughput-" + std::to_string(r));
    road::HttpConnection conn(o.host, server.port);
    double cpu0 = road::cpu_seconds(server.process->pid());
    ours.push_back(replay_job(conn, o, logfile, deadline));
    ours.back().server_cpu = road::cpu_seconds(server.process->pid()) - cpu0;
    conn.close();
    server.process->stop();
  }
  for (int r = 0; o.ceiling && r < o.repeats; ++r) {
    PythonServer server = start_python(o, deadline.seconds_left() + 30);
    road::HttpConnection conn(o.host, server.port);
    double cpu0 = road::cpu_seconds(server.process->pid());
    ceiling.push_back(replay_job(conn, o, logfile, deadline));
    ceiling.back().server_cpu = road::cpu_seconds(server.process->pid()) - cpu0;
    conn.close();
    server.process->stop();
  }
  Replay a = median(ours);
  if (!o.ceiling) {
    std::printf("\n== throughput: one client, %lld requests, median of %d: %.0f requests/s (%.1f us/request, "
                "server CPU %.1f us/request)\n",
                static_cast<long long>(a.requests), o.repeats, a.rate(), 1e6 * a.seconds / double(a.requests),
                1e6 * a.server_cpu / double(a.requests));
    return;
  }
  Replay b = median(ceiling);
  double ratio = a.rate() / b.rate();
  std::printf("\n== throughput: one client, %d test scripts x %d testcases, %lld requests, median of %d\n",
              o.scripts, o.testcases, static_cast<long long>(a.requests), o.repeats);
  for (const auto& [name, r] : {std::pair{"ostrel_server     ", a}, std::pair{"Python nil ceiling", b}}) {
    std::printf("  %s  %9.0f requests/s  (%.2f s, %.1f us/request; CPU per request: server %.1f us, client %.1f us)\n",
                name, r.rate(), r.seconds, 1e6 * r.seconds / double(r.requests), 1e6 * r.server_cpu / double(r.requests),
                1e6 * r.client_cpu / double(r.requests));
  }
  std::printf("  ratio               %9.2f x          target >= 8: %s\n", ratio, ratio >= 8 ? "met" : "MISSED");
}

// ---------------------------------------------------------------------------------------

void scale_and_memory(const Options& o) {
  Deadline deadline(o.time_limit);
  std::string logfile = make_logfile(o, "scale-testscript.log");
  OstrelServer server = start_ostrel(o, "scale");
  road::HttpConnection conn(o.host, server.port);
  ClientId runner{o.host, "1000"};
  RpcClient job(conn, runner);
  road::register_client(job, {"", ""});
  road::open_job(job, "scale");

  // A short script first, so that the measured one starts on a warm server.
  {
    RpcClient rpc(conn, {o.host, "2999"});
    road::register_client(rpc, runner);
    ScriptRun warm(rpc, logfile, "Task-warm");
    warm.open();
    for (int i = 0; i < 1000; ++i) warm.testcase(i);
    warm.close_sections();
    warm.stop();
  }

  RpcClient rpc(conn, {o.host, "3000"});
  road::register_client(rpc, runner);
  ScriptRun run(rpc, logfile, "Task-scale");
  run.open();
  road::Memory before = road::memory_of(server.process->pid());

  const int64_t step = 1000;
  const int64_t n = o.scale_testcases;
  std::vector<Clock::time_point> marks;  // marks[k]: when testcase k*step begins
  marks.reserve(size_t(n / step) + 2);
  auto t0 = Clock::now();
  for (int64_t i = 0; i < n; ++i) {
    if (i % step == 0) {
      marks.push_back(Clock::now());
      deadline.check();
    }
    run.testcase(i);
  }
  marks.push_back(Clock::now());
  double total = seconds_since(t0);
  road::Memory after = road::memory_of(server.process->pid());
  run.close_sections();
  run.stop();
  road::close_job(job);

  // Time per request over the 1,000 testcases that end at each size.
  auto window = [&](int64_t size) {
    size_t k = size_t(size / step);
    double s = std::chrono::duration<double>(marks[k] - marks[k - 1]).count();
    return 1e6 * s / double(step * ScriptRun::kRequestsPerTestcase);
  };
  std::printf("\n== scale: one test script of %lld testcases (%d requests each); time per request over the\n"
              "   1,000 testcases that end at each size\n",
              static_cast<long long>(n), ScriptRun::kRequestsPerTestcase);
  std::vector<int64_t> sizes;
  for (int64_t size : {int64_t{1000}, int64_t{10000}, int64_t{100000}}) {
    if (size <= n) sizes.push_back(size);
  }
  for (int64_t size : sizes) std::printf("  at %7lld testcases      %6.1f us/request\n", static_cast<long long>(size), window(size));
  if (sizes.size() > 1) {
    double ratio = window(sizes.back()) / window(sizes.front());
    std::printf("  ratio %lld/%lld          %6.2f            target <= 1.3: %s\n",
                static_cast<long long>(sizes.back()), static_cast<long long>(sizes.front()), ratio,
                ratio <= 1.3 ? "met" : "MISSED");
  }
  std::printf("  whole script             %6.1f us/request  (%.1f s)\n",
              1e6 * total / double(n * ScriptRun::kRequestsPerTestcase), total);

  double per_testcase = double(after.peak - before.rss) / double(n);
  std::printf("\n== memory: serving process after %lld testcases of two sections of three steps each\n",
              static_cast<long long>(n));
  std::printf("  resident before the script    %8.1f MiB\n", double(before.rss) / (1 << 20));
  std::printf("  peak resident after           %8.1f MiB\n", double(after.peak) / (1 << 20));
  std::printf("  per testcase                  %8.0f bytes    target <= 16384: %s\n", per_testcase,
              per_testcase <= 16384 ? "met" : "MISSED");
  server.process->stop();
}

// ---------------------------------------------------------------------------------------

// What a client process sends back to the job runner, once after its load and once after
// its checks.
struct ClientReport {
  int64_t requests = 0;
  int64_t testcases = 0;
  int64_t failed = 0;
  int64_t load_end_ns = 0;  // steady clock, shared by the processes of this machine
  int ok = 0;
  char message[400] = {};
};

bool write_all(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::write(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= size_t(n);
  }
  return true;
}

bool read_all(int fd, void* data, size_t size) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    ssize_t n = ::read(fd, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= size_t(n);
  }
  return true;
}

// Checks a summary answer against the expected counts; empty when it matches.
std::string check_summary(const std::string& answer, int64_t passed, int64_t failed, const std::string& whose) {
  road::Answer a = road::read_answer(answer);
  if (a.fault) return whose + ": get_summary fault " + a.fault_text;
  auto p = road::struct_int(answer, "passed");
  auto f = road::struct_int(answer, "failed");
  if (p != passed || f != failed) {
    return whose + ": summary passed=" + (p ? std::to_string(*p) : "?") + " failed=" + (f ? std::to_string(*f) : "?") +
           ", expected passed=" + std::to_string(passed) + " failed=" + std::to_string(failed);
  }
  return {};
}

// Asks the script for every testcase it should hold: start_testcase with a tcid that the
// script holds is a duplicate, refused in strict mode with fault 111 and nothing closed.
std::string probe_testcases(RpcClient& rpc, const std::string& logfile, int64_t count) {
  int64_t missing = 0;
  std::string first;
  for (int64_t i = 0; i < count; ++i) {
    std::string id = ScriptRun::tcid(i);
    rpc.begin().text("tcid", id).text("name", "Testcase " + id).text("logfilepath", logfile);
    road::Answer a = road::read_answer(rpc.post(rpc.finish("start_testcase")));
    if (!a.fault) {
      return "client " + rpc.self().pid + ": " + id + " was not in its test script (a new testcase was opened)";
    }
    if (a.fault_code != 111) {
      if (first.empty()) first = id + ": fault " + std::to_string(a.fault_code) + " " + a.fault_text;
      ++missing;
    }
  }
  if (missing == 0) return {};
  return "client " + rpc.self().pid + ": " + std::to_string(missing) + " testcases not found, first " + first;
}

struct ClientPipes {
  int ready;   // the client writes one byte once registered
  int go;      // closed by the runner: start the load
  int check;   // closed by the runner: every client has finished its load
  int report;  // the client's two reports
};

// The body of one client process: register, wait for the start, report a test script,
// wait until every client is done, check that the server holds every testcase, stop the
// script. Never returns.
[[noreturn]] void client_process(const Options& o, const ClientId& runner, uint16_t port, const std::string& logfile,
                                 int index, const ClientPipes& pipes, bool has_summary) {
  alarm(unsigned(o.time_limit));
  ClientReport report;
  auto fail = [&](const std::string& why) {
    report.ok = 0;
    std::snprintf(report.message, sizeof report.message, "%s", why.c_str());
    write_all(pipes.report, &report, sizeof report);
    _exit(1);
  };
  try {
    road::HttpConnection conn(o.host, port);
    RpcClient rpc(conn, {o.host, std::to_string(getpid())});
    road::register_client(rpc, runner);
    char c = 'r';
    write_all(pipes.ready, &c, 1);
    if (::read(pipes.go, &c, 1) != 0) fail("no start signal");

    ScriptRun run(rpc, logfile, "Task-" + std::to_string(index + 1));
    run.open();
    for (int i = 0; i < o.client_testcases; ++i) run.testcase(i);
    run.close_sections();
    report.load_end_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
    report.requests = rpc.requests();
    report.testcases = run.testcases();
    report.failed = run.failed();
    report.ok = 1;
    write_all(pipes.report, &report, sizeof report);

    if (::read(pipes.check, &c, 1) != 0) fail("no check signal");
    std::string problem = probe_testcases(rpc, logfile, run.testcases());
    if (problem.empty() && has_summary) {
      rpc.begin();
      problem = check_summary(rpc.post(rpc.finish("get_summary")), run.testcases() - run.failed() + 2, run.failed(),
                              "client " + rpc.self().pid);
    }
    if (!problem.empty()) fail(problem);
    run.stop();
    report.ok = 1;
    std::snprintf(report.message, sizeof report.message, "%s", problem.c_str());
  } catch (const std::exception& e) {
    fail(e.what());
  }
  write_all(pipes.report, &report, sizeof report);
  _exit(0);
}

// Counts the testcase elements of a ResultsDetails text.
int64_t count_testcases(const std::string& xml) {
  int64_t n = 0;
  for (size_t at = 0; (at = xml.find("<testcase", at)) != std::string::npos; at += 9) {
    char next = at + 9 < xml.size() ? xml[at + 9] : ' ';
    if (next == '>' || next == ' ' || next == '/') ++n;
  }
  return n;
}

void many_clients(const Options& o) {
  Deadline deadline(o.time_limit);
  std::string logfile = make_logfile(o, "clients-testscript.log");
  OstrelServer server = start_ostrel(o, "clients");
  bool has_summary = server.methods.count("get_summary") > 0;
  bool has_details = server.methods.count("generate_resultsdetails") > 0;
  road::HttpConnection conn(o.host, server.port);
  ClientId runner{o.host, std::to_string(getpid())};
  RpcClient job(conn, runner);
  road::register_client(job, {"", ""});
  road::open_job(job, "clients");

  int ready[2], go[2], check[2], reports[2];
  if (pipe(ready) != 0 || pipe(go) != 0 || pipe(check) != 0 || pipe(reports) != 0) {
    throw std::runtime_error("pipe failed");
  }
  std::vector<pid_t> children;
  std::fflush(stdout);
  for (int c = 0; c < o.clients; ++c) {
    pid_t pid = fork();
    if (pid < 0) throw std::runtime_error("fork failed");
    if (pid == 0) {
      ::close(ready[0]);
      ::close(go[1]);
      ::close(check[1]);
      ::close(reports[0]);
      client_process(o, runner, server.port, logfile, c, {ready[1], go[0], check[0], reports[1]}, has_summary);
    }
    children.push_back(pid);
  }
  ::close(ready[1]);
  ::close(go[0]);
  ::close(check[0]);
  ::close(reports[1]);
  auto end_children = [&] {
    for (pid_t p : children) kill(p, SIGKILL);
    for (pid_t p : children) waitpid(p, nullptr, 0);
  };

  int registered = 0;
  char c;
  while (registered < o.clients && ::read(ready[0], &c, 1) == 1) ++registered;
  ::close(ready[0]);
  if (registered < o.clients) {
    end_children();
    throw std::runtime_error("only " + std::to_string(registered) + " clients registered");
  }
  auto t0 = Clock::now();
  ::close(go[1]);  // every client starts now
  std::vector<std::string> problems;
  int64_t requests = 0, testcases = 0, failed = 0;
  int64_t last_end_ns = 0;
  ClientReport r;
  int loaded = 0;
  while (loaded < o.clients && read_all(reports[0], &r, sizeof r)) {
    ++loaded;
    if (!r.ok) {
      problems.push_back(r.message);
      continue;
    }
    requests += r.requests;
    testcases += r.testcases;
    failed += r.failed;
    last_end_ns = std::max(last_end_ns, r.load_end_ns);
  }
  double seconds =
      double(last_end_ns - std::chrono::duration_cast<std::chrono::nanoseconds>(t0.time_since_epoch()).count()) / 1e9;
  ::close(check[1]);  // every client checks its script now
  int checked = 0;
  while (checked < o.clients && read_all(reports[0], &r, sizeof r)) {
    ++checked;
    if (!r.ok) problems.push_back(r.message);
  }
  ::close(reports[0]);
  for (pid_t p : children) waitpid(p, nullptr, 0);
  if (loaded < o.clients || checked < o.clients) problems.push_back("a client ended without its reports");
  deadline.check();

  // The job runner closes the job run; the suite, its current context again, holds the
  // counters of every script.
  job.begin();
  job.call("stop_jobrun", job.finish("stop_jobrun"));
  std::string check_used = "every tcid of every client is a duplicate in its script (fault 111)";
  if (has_summary) {
    job.begin();
    std::string problem = check_summary(job.post(job.finish("get_summary")), testcases - failed + 2 * int64_t(o.clients),
                                        failed, "test suite");
    if (!problem.empty()) problems.push_back(problem);
    check_used += "; get_summary of every test script and of the test suite";
  }
  job.begin();
  job.call("stop_testsuite", job.finish("stop_testsuite"));
  if (has_details) {
    const std::string& xml = job.post(road::method_call("generate_resultsdetails", {road::text_value(runner.pid)}));
    road::Answer a = road::read_answer(xml);
    int64_t found = a.fault ? -1 : count_testcases(xml);
    if (found != testcases) {
      problems.push_back("ResultsDetails holds " + std::to_string(found) + " testcases, expected " +
                         std::to_string(testcases));
    }
    check_used += "; testcase elements in generate_resultsdetails";
  }

  std::printf("\n== clients: %d client processes under one job runner, %d testcases each, at once\n", o.clients,
              o.client_testcases);
  std::printf("  requests                 %9lld in %.2f s\n", static_cast<long long>(requests), seconds);
  std::printf("  throughput               %9.0f requests/s\n", double(requests) / seconds);
  std::printf("  testcases reported       %9lld (%lld failed)\n", static_cast<long long>(testcases),
              static_cast<long long>(failed));
  std::printf("  tree check: %s\n    (%s)\n", problems.empty() ? "every testcase of every client present" : "FAILED",
              check_used.c_str());
  for (const auto& p : problems) std::printf("    %s\n", p.c_str());
  server.process->stop();
  if (!problems.empty()) throw std::runtime_error("the many-clients check failed");
}

// ---------------------------------------------------------------------------------------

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
  replay_job(rec, one, "/tmp/testscript.log", Deadline(60));
  for (const auto& b : rec.bodies) std::printf("%s\f\n", b.c_str());
}

void usage() {
  std::fprintf(stderr,
               "usage: ostrel_road_bench --server PATH --nil-server PATH [--python PATH] [--only NAME]...\n"
               "       [--scripts N] [--testcases M] [--repeats R] [--scale-testcases N] [--clients N]\n"
               "       [--client-testcases M] [--time-limit S] [--workdir DIR] [--keep] [--no-ceiling] [--sample]\n"
               "  NAME is throughput, scale (with memory) or clients\n");
  std::exit(2);
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) usage();
      return argv[++i];
    };
    if (a == "--server") o.server = value();
    else if (a == "--nil-server") o.nil_server = value();
    else if (a == "--python") o.python = value();
    else if (a == "--host") o.host = value();
    else if (a == "--workdir") o.workdir = value();
    else if (a == "--keep") o.keep = true;
    else if (a == "--only") o.only.insert(value());
    else if (a == "--scripts") o.scripts = std::stoi(value());
    else if (a == "--testcases") o.testcases = std::stoi(value());
    else if (a == "--repeats") o.repeats = std::max(1, std::stoi(value()));
    else if (a == "--scale-testcases") o.scale_testcases = std::stoll(value());
    else if (a == "--clients") o.clients = std::stoi(value());
    else if (a == "--client-testcases") o.client_testcases = std::stoi(value());
    else if (a == "--time-limit") o.time_limit = std::stoi(value());
    else if (a == "--sample") o.sample = true;
    else if (a == "--no-ceiling") o.ceiling = false;
    else usage();
  }
  if (o.host.empty()) o.host = host_name();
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
  int rc = 0;
  try {
    std::printf("ostrel road benchmarks on %s (%u cores), work folder %s\n", o.host.c_str(),
                std::thread::hardware_concurrency(), o.workdir.c_str());
    if (wanted("throughput")) throughput(o);
    if (wanted("scale") || wanted("memory")) scale_and_memory(o);
    if (wanted("clients")) many_clients(o);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "benchmark failed: %s\n", e.what());
    rc = 1;
  }
  std::fflush(stdout);
  if (made_workdir && !o.keep && rc == 0) fs::remove_all(o.workdir);
  return rc;
}
