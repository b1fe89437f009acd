// The many-clients benchmark: client processes forked from this one, each registered
// under one job runner and reporting its own test script, all at once; then as many asking
// the same server test_connection alone, whose rate the clients' is judged beside.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "benchmarks.hpp"
#include "http_connection.hpp"
#include "job_stream.hpp"

namespace road {

namespace {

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
  Answer a = read_answer(answer);
  if (a.fault) return whose + ": get_summary fault " + a.fault_text;
  auto p = struct_int(answer, "passed");
  auto f = struct_int(answer, "failed");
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
    Answer a = read_answer(rpc.post(rpc.finish("start_testcase")));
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

// What the clients do: each reports a test script and checks it once every one has finished
// its load, or asks nothing but test_connection, as many times.
struct Work {
  int64_t test_connections = 0;  // more than 0: that many test_connection, no script
  bool testcases = true;         // every testcase is in the tree
  bool summary = false;          // and get_summary counts them
};

// The body of one client process: register, wait for the start, report a test script,
// wait until every client is done, run the checks, stop the script; or, for test_connection
// alone, wait for the start and ask it. Never returns.
[[noreturn]] void client_process(const Options& o, const ClientId& runner, uint16_t port, const std::string& logfile,
                                 int index, const ClientPipes& pipes, const Work& work) {
  alarm(unsigned(o.time_limit));
  ClientReport report;
  auto fail = [&](const std::string& why) {
    report.ok = 0;
    std::snprintf(report.message, sizeof report.message, "%s", why.c_str());
    write_all(pipes.report, &report, sizeof report);
    _exit(1);
  };
  try {
    HttpConnection conn(o.host, port);
    RpcClient rpc(conn, {o.host, std::to_string(getpid())});
    const bool script = work.test_connections == 0;
    if (script) register_client(rpc, runner);
    char c = 'r';
    write_all(pipes.ready, &c, 1);
    if (::read(pipes.go, &c, 1) != 0) fail("no start signal");

    std::optional<ScriptRun> run;
    if (script) {
      run.emplace(rpc, logfile, "Task-" + std::to_string(index + 1));
      run->open();
      for (int i = 0; i < o.client_testcases; ++i) run->testcase(i);
      run->close_sections();
      report.requests = rpc.requests();
      report.testcases = run->testcases();
      report.failed = run->failed();
    } else {
      report.requests = connection_stream(conn, work.test_connections, Deadline(o.time_limit)).requests;
    }
    report.load_end_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now().time_since_epoch()).count();
    report.ok = 1;
    write_all(pipes.report, &report, sizeof report);

    if (::read(pipes.check, &c, 1) != 0) fail("no check signal");
    std::string problem = script && work.testcases ? probe_testcases(rpc, logfile, run->testcases()) : "";
    if (problem.empty() && script && work.summary) {
      rpc.begin();
      problem = check_summary(rpc.post(rpc.finish("get_summary")), run->testcases() - run->failed() + 2, run->failed(),
                              "client " + rpc.self().pid);
    }
    if (!problem.empty()) fail(problem);
    if (script) run->stop();
    report.ok = 1;
    std::snprintf(report.message, sizeof report.message, "%s", problem.c_str());
  } catch (const std::exception& e) {
    fail(e.what());
  }
  write_all(pipes.report, &report, sizeof report);
  _exit(0);
}

// Counts the testcase elements of a ResultsDetails text inside an XML-RPC answer, where
// the report is a string and its tags arrive escaped.
int64_t count_testcases(const std::string& xml) {
  const std::string_view tag = "&lt;testcase";
  int64_t n = 0;
  for (size_t at = 0; (at = xml.find(tag, at)) != std::string::npos; at += tag.size()) {
    char next = at + tag.size() < xml.size() ? xml[at + tag.size()] : ' ';
    if (next == '&' || next == ' ' || next == '/') ++n;
  }
  return n;
}

// What the clients of one run reported.
struct Load {
  int64_t requests = 0;
  int64_t testcases = 0;
  int64_t failed = 0;
  double seconds = 0;  // from the start signal to the end of the last client's load
  std::vector<std::string> problems;
  double rate() const { return double(requests) / seconds; }
};

// Forks o.clients clients of the server at port, each registered under runner where it reports
// a script; starts their load at once, then lets them run their checks; waits for every one.
Load run_clients(const Options& o, uint16_t port, const ClientId& runner, const std::string& logfile, const Work& work) {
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
      client_process(o, runner, port, logfile, c, {ready[1], go[0], check[0], reports[1]}, work);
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
  Load load;
  auto t0 = Clock::now();
  ::close(go[1]);  // every client starts now
  int64_t last_end_ns = 0;
  ClientReport r;
  int loaded = 0;
  while (loaded < o.clients && read_all(reports[0], &r, sizeof r)) {
    ++loaded;
    if (!r.ok) {
      load.problems.push_back(r.message);
      continue;
    }
    load.requests += r.requests;
    load.testcases += r.testcases;
    load.failed += r.failed;
    last_end_ns = std::max(last_end_ns, r.load_end_ns);
  }
  load.seconds =
      double(last_end_ns - std::chrono::duration_cast<std::chrono::nanoseconds>(t0.time_since_epoch()).count()) / 1e9;
  ::close(check[1]);  // every client checks its script now
  int checked = 0;
  while (checked < o.clients && read_all(reports[0], &r, sizeof r)) {
    ++checked;
    if (!r.ok) load.problems.push_back(r.message);
  }
  ::close(reports[0]);
  for (pid_t p : children) waitpid(p, nullptr, 0);
  if (loaded < o.clients || checked < o.clients) load.problems.push_back("a client ended without its reports");
  return load;
}

}  // namespace

void many_clients(const Options& o) {
  Deadline deadline(o.time_limit);
  std::string logfile = make_logfile(o, "clients-testscript.log");
  OstrelServer server = start_ostrel(o, "clients");
  bool has_summary = server.methods.count("get_summary") > 0;
  bool has_details = server.methods.count("generate_resultsdetails") > 0;
  HttpConnection conn(o.host, server.port);
  ClientId runner{o.host, std::to_string(getpid())};
  RpcClient job(conn, runner);
  register_client(job, {"", ""});
  open_job(job, "clients");
  Load load = run_clients(o, server.port, runner, logfile, {0, true, has_summary});
  std::vector<std::string>& problems = load.problems;
  deadline.check();

  // The job runner closes the job run; the suite, its current context again, holds the
  // counters of every script.
  job.begin();
  job.call("stop_jobrun", job.finish("stop_jobrun"));
  std::string check_used = "every tcid of every client is a duplicate in its script (fault 111)";
  if (has_summary) {
    job.begin();
    std::string problem = check_summary(job.post(job.finish("get_summary")),
                                        load.testcases - load.failed + 2 * int64_t(o.clients), load.failed,
                                        "test suite");
    if (!problem.empty()) problems.push_back(problem);
    check_used += "; get_summary of every test script and of the test suite";
  }
  job.begin();
  job.call("stop_testsuite", job.finish("stop_testsuite"));
  if (has_details) {
    const std::string& xml = job.post(method_call("generate_resultsdetails", {text_value(runner.pid)}));
    Answer a = read_answer(xml);
    int64_t found = a.fault ? -1 : count_testcases(xml);
    if (found != load.testcases) {
      problems.push_back("ResultsDetails holds " + std::to_string(found) + " testcases, expected " +
                         std::to_string(load.testcases));
    }
    check_used += "; testcase elements in generate_resultsdetails";
  }
  // The same clients asking test_connection alone as often: what the endpoint itself serves.
  Load endpoint = run_clients(o, server.port, runner, logfile, {std::max<int64_t>(1, load.requests / o.clients)});
  for (const auto& p : endpoint.problems) problems.push_back("test_connection: " + p);
  conn.close();
  server.process->stop();

  // The same clients against the Python nil server, threaded so that they run at once; a
  // fifth of the testcases each, since it is that much slower.
  Load peer;
  Options peer_options = o;
  peer_options.client_testcases = std::max(1, o.client_testcases / 5);
  if (o.ceiling) {
    PythonServer python = start_python(o, deadline.seconds_left() + 30, true);
    HttpConnection peer_conn(o.host, python.port);
    RpcClient peer_job(peer_conn, runner);
    register_client(peer_job, {"", ""});
    open_job(peer_job, "clients");
    peer = run_clients(peer_options, python.port, runner, logfile, {0, false, false});
    peer_conn.close();
    python.process->stop();
    for (const auto& p : peer.problems) problems.push_back("Python nil server: " + p);
  }

  std::printf("\n== clients: %d client processes under one job runner, %d testcases each, at once\n", o.clients,
              o.client_testcases);
  std::printf("  requests                 %9lld in %.2f s\n", static_cast<long long>(load.requests), load.seconds);
  const Target target{Target::AtLeast, 0.36};
  const Judged share = judge_ratio(load.rate(), endpoint.rate(), 2, target);
  std::printf("  throughput               %9.0f requests/s = %s x test_connection's   target >= 0.36 x: %s\n",
              load.rate(), share.text.c_str(), share.verdict);
  std::printf("  test_connection alone    %9.0f requests/s    (the same clients, %lld requests in %.2f s)\n",
              endpoint.rate(), static_cast<long long>(endpoint.requests), endpoint.seconds);
  if (o.ceiling) {
    std::printf("  Python nil server        %9.0f requests/s    "
                "(threaded; %d testcases each, %lld requests in %.2f s)\n",
                peer.rate(), peer_options.client_testcases, static_cast<long long>(peer.requests), peer.seconds);
  }
  std::printf("  testcases reported       %9lld (%lld failed)\n", static_cast<long long>(load.testcases),
              static_cast<long long>(load.failed));
  std::printf("  tree check: %s\n    (%s)\n", problems.empty() ? "every testcase of every client present" : "FAILED",
              check_used.c_str());
  for (const auto& p : problems) std::printf("    %s\n", p.c_str());
  if (!problems.empty()) throw std::runtime_error("the many-clients check failed");
}

}  // namespace road
