// Single-client benchmarks: throughput against the Python ceiling, and scale and memory
// on one test script of many testcases.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

#include "benchmarks.hpp"
#include "http_connection.hpp"
#include "job_stream.hpp"
#include "syscall_count.hpp"

namespace road {

Replay replay_job(Transport& conn, const Options& o, const std::string& logfile, const Deadline& deadline) {
  ClientId runner{o.host, "1000"};
  RpcClient job(conn, runner);
  auto t0 = Clock::now();
  double cpu0 = self_cpu_seconds();
  register_client(job, {"", ""});
  open_job(job, "throughput");
  int64_t requests = 0;
  for (int s = 0; s < o.scripts; ++s) {
    RpcClient rpc(conn, {o.host, std::to_string(2000 + s)});
    register_client(rpc, runner);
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
  close_job(job);
  Replay r;
  r.seconds = seconds_since(t0);
  r.client_cpu = self_cpu_seconds() - cpu0;
  r.requests = requests + job.requests();
  return r;
}

Replay connection_stream(Transport& conn, int64_t count, const Deadline& deadline) {
  std::string body = method_call("test_connection", {});
  auto t0 = Clock::now();
  double cpu0 = self_cpu_seconds();
  for (int64_t i = 0; i < count; ++i) {
    Answer a = read_answer(conn.post(body));
    if (a.fault) throw std::runtime_error("test_connection: fault " + a.fault_text);
    if (i % 1024 == 0) deadline.check();
  }
  Replay r;
  r.seconds = seconds_since(t0);
  r.client_cpu = self_cpu_seconds() - cpu0;
  r.requests = count;
  return r;
}

namespace {

// Passes calls on and keeps the wall time of each, in microseconds.
class TimedTransport : public Transport {
 public:
  explicit TimedTransport(Transport& inner) : inner_(inner) {}
  const std::string& post(std::string_view body) override {
    auto t0 = Clock::now();
    const std::string& answer = inner_.post(body);
    times_.push_back(float(std::chrono::duration<double, std::micro>(Clock::now() - t0).count()));
    return answer;
  }
  std::vector<float>& times() { return times_; }

 private:
  Transport& inner_;
  std::vector<float> times_;
};

// The value below which the given share of the sorted times lies.
double percentile(const std::vector<float>& sorted, double share) {
  if (sorted.empty()) return 0;
  size_t at = std::min(sorted.size() - 1, size_t(share * double(sorted.size())));
  return sorted[at];
}

Replay median(std::vector<Replay> runs) {
  std::sort(runs.begin(), runs.end(), [](const Replay& a, const Replay& b) { return a.seconds < b.seconds; });
  return runs[runs.size() / 2];
}

// The line of the system calls per request of the job's stream, counted on a server of its
// own (the counter slows the server, so the run is not timed); "not counted", with why, when
// strace cannot attach.
std::string syscall_figure(const Options& o, const std::string& logfile, const Deadline& deadline) {
  OstrelServer server = start_ostrel(o, "throughput-syscalls");
  HttpConnection conn(o.host, server.port);
  std::unique_ptr<SyscallCounter> counter;
  try {
    counter = std::make_unique<SyscallCounter>(server.process->pid(), server.dir);
  } catch (const std::runtime_error& e) {
    return std::string("  system calls per road request: not counted (") + e.what() + ")\n";
  }
  const int64_t requests = replay_job(conn, o, logfile, deadline).requests;
  const SyscallCounts calls = counter->stop();
  conn.close();
  server.process->stop();
  const double per = double(calls.total) / double(requests);
  char line[256];
  const Target target{Target::AtMost, 5};
  std::snprintf(line, sizeof line, "  system calls per road request %5s      target <= 5: %s   (",
                figure(per, 2, target).c_str(), target.verdict(per));
  std::string text = line;
  const char* comma = "";
  for (const auto& [name, count] : calls.by_name) {
    if (count * 200 < requests) break;  // 0.00 per request
    std::snprintf(line, sizeof line, "%s%s %.2f", comma, name.c_str(), double(count) / double(requests));
    text += line;
    comma = ", ";
  }
  return text + ")\n";
}

void print_rate(const char* name, const Replay& r) {
  std::printf("  %s  %9.0f requests/s  (%.2f s, %.1f us/request; CPU per request: server %.1f us, client %.1f us)\n",
              name, r.rate(), r.seconds, 1e6 * r.seconds / double(r.requests), 1e6 * r.server_cpu / double(r.requests),
              1e6 * r.client_cpu / double(r.requests));
}

}  // namespace

void throughput(const Options& o) {
  Deadline deadline(o.time_limit);
  std::string logfile = make_logfile(o, "throughput-testscript.log");
  std::vector<Replay> ours, ceiling, stream;
  for (int r = 0; r < o.repeats; ++r) {
    OstrelServer server = start_ostrel(o, "throughput-" + std::to_string(r));
    HttpConnection conn(o.host, server.port);
    double cpu0 = cpu_seconds(server.process->pid());
    ours.push_back(replay_job(conn, o, logfile, deadline));
    double cpu1 = cpu_seconds(server.process->pid());
    ours.back().server_cpu = cpu1 - cpu0;
    // The same connection, the same number of requests, and nothing but the endpoint.
    stream.push_back(connection_stream(conn, ours.back().requests, deadline));
    stream.back().server_cpu = cpu_seconds(server.process->pid()) - cpu1;
    conn.close();
    server.process->stop();
  }
  for (int r = 0; o.ceiling && r < o.repeats; ++r) {
    PythonServer server = start_python(o, deadline.seconds_left() + 30);
    HttpConnection conn(o.host, server.port);
    double cpu0 = cpu_seconds(server.process->pid());
    ceiling.push_back(replay_job(conn, o, logfile, deadline));
    ceiling.back().server_cpu = cpu_seconds(server.process->pid()) - cpu0;
    conn.close();
    server.process->stop();
  }
  const std::string syscalls = syscall_figure(o, logfile, deadline);
  Replay a = median(ours);
  Replay c = median(stream);
  double share = a.rate() / c.rate();
  // The server's CPU per request beside the Python ceiling's on the same stream (whose
  // interpreter the machine's speed moves as it moves ours; the CPU of test_connection moves
  // by a third between server processes of one build).
  const double cpu = 1e6 * a.server_cpu / double(a.requests);
  auto targets = [&](double python_cpu) {
    const Target share_target{Target::AtLeast, 0.7}, cpu_target{Target::AtMost, 0.22};
    std::printf("  road / test_connection  %5s          target >= 0.70: %s\n", figure(share, 2, share_target).c_str(),
                share_target.verdict(share));
    const Judged cpu_share = judge_ratio(cpu, python_cpu, 2, cpu_target);
    if (python_cpu > 0) {
      std::printf("  server CPU per road request %5.1f us = %s x Python's %.1f us   target <= 0.22 x: %s\n", cpu,
                  cpu_share.text.c_str(), python_cpu, cpu_share.verdict);
    } else {
      std::printf("  server CPU per road request %5.1f us   beside Python's: %s\n", cpu, cpu_share.text.c_str());
    }
    std::fputs(syscalls.c_str(), stdout);
  };
  if (!o.ceiling) {
    std::printf("\n== throughput: one client, %lld requests, median of %d\n", static_cast<long long>(a.requests),
                o.repeats);
    print_rate("ostrel_server     ", a);
    print_rate("test_connection   ", c);
    targets(0);
    return;
  }
  Replay b = median(ceiling);
  double ratio = a.rate() / b.rate();
  std::printf("\n== throughput: one client, %d test scripts x %d testcases, %lld requests, median of %d\n",
              o.scripts, o.testcases, static_cast<long long>(a.requests), o.repeats);
  print_rate("ostrel_server     ", a);
  print_rate("test_connection   ", c);
  print_rate("Python nil ceiling", b);
  const Target ratio_target{Target::AtLeast, 8};
  std::printf("  ratio to Python     %9s x          target >= 8: %s\n", figure(ratio, 2, ratio_target).c_str(),
              ratio_target.verdict(ratio));
  targets(1e6 * b.server_cpu / double(b.requests));
}

// ---------------------------------------------------------------------------------------

void scale_and_memory(const Options& o) {
  Deadline deadline(o.time_limit);
  std::string logfile = make_logfile(o, "scale-testscript.log");
  OstrelServer server = start_ostrel(o, "scale");
  HttpConnection conn(o.host, server.port);
  ClientId runner{o.host, "1000"};
  RpcClient job(conn, runner);
  register_client(job, {"", ""});
  open_job(job, "scale");

  // A short script first, so that the measured one starts on a warm server.
  {
    RpcClient rpc(conn, {o.host, "2999"});
    register_client(rpc, runner);
    ScriptRun warm(rpc, logfile, "Task-warm");
    warm.open();
    for (int i = 0; i < 1000; ++i) warm.testcase(i);
    warm.close_sections();
    warm.stop();
  }
  // The per-test summary report of the warm job, for the cost per testcase at a small size.
  const int64_t warm_entries = 1000 + 2;  // the warm script's testcases and common sections
  SummaryReport report_warm = time_summary_test(job, warm_entries);

  TimedTransport timed(conn);
  RpcClient rpc(timed, {o.host, "3000"});
  register_client(rpc, runner);
  ScriptRun run(rpc, logfile, "Task-scale");
  run.open();
  Memory before = memory_of(server.process->pid());

  // A mark every 100 testcases: wall time and the server's CPU time.
  const int64_t chunk = 100;
  const int64_t window = 1000;
  const int64_t n = o.scale_testcases;
  std::vector<Clock::time_point> marks;  // marks[k]: when testcase k*chunk begins
  std::vector<double> cpu;               // the server's CPU seconds then
  marks.reserve(size_t(n / chunk) + 2);
  cpu.reserve(size_t(n / chunk) + 2);
  timed.times().clear();
  timed.times().reserve(size_t(n * ScriptRun::kRequestsPerTestcase));
  auto t0 = Clock::now();
  for (int64_t i = 0; i < n; ++i) {
    if (i % chunk == 0) {
      marks.push_back(Clock::now());
      cpu.push_back(cpu_seconds(server.process->pid()));
      deadline.check();
    }
    run.testcase(i);
  }
  marks.push_back(Clock::now());
  cpu.push_back(cpu_seconds(server.process->pid()));
  double total = seconds_since(t0);
  std::vector<float> times = std::move(timed.times());
  Memory after = memory_of(server.process->pid());
  run.close_sections();
  run.stop();

  // The job runner at the suite again: its counters, and the report of the whole job.
  job.begin();
  job.call("stop_jobrun", job.finish("stop_jobrun"));
  auto passes = [](int64_t testcases) { return testcases - testcases / 10 + 2; };  // and both common sections
  double suite_summary = time_suite_summary(job, passes(1000) + passes(n), 100 + n / 10);
  SummaryReport report_end = time_summary_test(job, warm_entries + n + 2);
  job.begin();
  job.call("stop_testsuite", job.finish("stop_testsuite"));
  double python_warm = python_loads_seconds(o, report_warm.answer);

  // Over the 1,000 testcases that end at size: the median wall time of their ten chunks of
  // 100 (other load on the machine shows as outliers), and the server's CPU time.
  const double per_chunk = double(chunk * ScriptRun::kRequestsPerTestcase);
  // The median wall time per request of the whole chunks [first, end), in microseconds.
  auto median_chunk_us = [&](int64_t first, int64_t end) {
    std::vector<double> t;
    for (int64_t k = first; k < end; ++k) {
      t.push_back(std::chrono::duration<double>(marks[size_t(k + 1)] - marks[size_t(k)]).count());
    }
    return 1e6 * median_of(std::move(t)) / per_chunk;
  };
  auto wall_at = [&](int64_t size) { return median_chunk_us((size - window) / chunk, size / chunk); };
  auto cpu_at = [&](int64_t size) {
    return 1e6 * (cpu[size_t(size / chunk)] - cpu[size_t((size - window) / chunk)]) / (per_chunk * window / chunk);
  };
  std::printf("\n== scale: one test script of %lld testcases (%d requests each), over the 1,000 testcases\n"
              "   that end at each size\n",
              static_cast<long long>(n), ScriptRun::kRequestsPerTestcase);
  std::vector<int64_t> sizes;
  for (int64_t size : {int64_t{1000}, int64_t{10000}, int64_t{100000}}) {
    if (size <= n) sizes.push_back(size);
  }
  for (int64_t size : sizes) {
    std::printf("  at %7lld testcases   %6.1f us/request   (server CPU %5.1f us/request)\n",
                static_cast<long long>(size), wall_at(size), cpu_at(size));
  }
  if (sizes.empty()) std::printf("  time per request      %s\n", not_measured(window).c_str());
  if (sizes.size() < 2) std::printf("  ratio to 1000         %s\n", not_measured(10 * window).c_str());
  if (sizes.size() > 1) {
    double ratio = wall_at(sizes.back()) / wall_at(sizes.front());
    const Target target{Target::AtMost, 1.3};
    std::printf("  ratio %lld/%lld      %6s                target <= 1.3: %s   (server CPU %.2f)\n",
                static_cast<long long>(sizes.back()), static_cast<long long>(sizes.front()),
                figure(ratio, 2, target).c_str(), target.verdict(ratio), cpu_at(sizes.back()) / cpu_at(sizes.front()));
  }
  // The whole script against its typical stretch: the median of all its whole chunks of 100,
  // of which it takes ten.
  const double mean = 1e6 * total / double(n * ScriptRun::kRequestsPerTestcase);
  std::printf("  whole script          %6.1f us/request   (%.1f s)\n", mean, total);
  if (n < window) {
    std::printf("  median chunk of 100   %s\n", not_measured(window).c_str());
  } else {
    const double median_chunk = median_chunk_us(0, n / chunk);
    const Target whole_target{Target::AtMost, 1.2};
    std::printf("  median chunk of 100   %6.1f us/request   whole script %s x the median   target <= 1.2: %s\n",
                median_chunk, figure(mean / median_chunk, 2, whole_target).c_str(),
                whole_target.verdict(mean / median_chunk));
  }
  std::sort(times.begin(), times.end());
  std::printf("  per request           median %.0f us, 99th percentile %.0f us, 99.9th %.0f us, longest %.1f ms\n",
              percentile(times, 0.5), percentile(times, 0.99), percentile(times, 0.999),
              times.empty() ? 0.0 : times.back() / 1000.0);

  // The whole-job queries. The report's cost per testcase of the job (the warm script's
  // included) should stay the same as the job grows.
  std::printf("\n== whole-job queries on that job\n");
  if (sizes.empty()) {
    std::printf("  get_summary of the suite           %8.1f us   beside a main-road request: %s\n",
                1e6 * suite_summary, not_measured(window).c_str());
  } else {
    const double road = wall_at(sizes.back()), summary_share = 1e6 * suite_summary / road;
    const Target summary_target{Target::AtMost, 2};
    std::printf("  get_summary of the suite           %8.1f us   beside a main-road request %.1f us: %s x   "
                "target <= 2x: %s\n",
                1e6 * suite_summary, road, figure(summary_share, 2, summary_target).c_str(),
                summary_target.verdict(summary_share));
  }
  auto print_report = [](const SummaryReport& r, int64_t testcases) {
    std::printf("  summary_test_report, %6lld testcases  %7.3f s   (%.1f us/testcase, %.0f MB)\n",
                static_cast<long long>(testcases), r.seconds, 1e6 * r.seconds / double(testcases),
                double(r.answer.size()) / 1e6);
    return r.seconds / double(testcases);
  };
  const int64_t end_cases = 1000 + n;
  double at_warm = print_report(report_warm, 1000);
  const Target python_target{Target::AtMost, 1};
  const double python_share = report_warm.seconds / python_warm;
  std::printf("    Python's xmlrpc.client reads it in %.3f s: %s x that   target: no slower than that: %s\n",
              python_warm, figure(python_share, 2, python_target).c_str(), python_target.verdict(python_share));
  double ratio = print_report(report_end, end_cases) / at_warm;
  if (n < 10 * window) {
    std::printf("  per-testcase ratio %lld/1000   %s\n", static_cast<long long>(end_cases),
                not_measured(10 * window).c_str());
  } else {
    const Target linear{Target::AtMost, 1.3};
    std::printf("  per-testcase ratio %lld/1000   %6s                          target <= 1.3 (linear): %s\n",
                static_cast<long long>(end_cases), figure(ratio, 2, linear).c_str(), linear.verdict(ratio));
  }

  double per_testcase = double(after.peak - before.rss) / double(n);
  std::printf("\n== memory: serving process after %lld testcases of two sections of three steps each\n",
              static_cast<long long>(n));
  std::printf("  resident before the script    %8.1f MiB\n", double(before.rss) / (1 << 20));
  std::printf("  peak resident after           %8.1f MiB\n", double(after.peak) / (1 << 20));
  const Target memory_target{Target::AtMost, 12000};
  if (n < 10 * window) {  // fewer are lost among what the process holds anyway
    std::printf("  per testcase                  %s\n", not_measured(10 * window).c_str());
  } else {
    std::printf("  per testcase                  %8s bytes    target <= 12000: %s\n",
                figure(per_testcase, 0, memory_target).c_str(), memory_target.verdict(per_testcase));
  }
  report_figures(o, server, runner, n);
  server.process->stop();
}

}  // namespace road
