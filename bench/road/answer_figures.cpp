// The answer figures: 32 peers ask at once for an answer of 24 MiB each and read it at
// 16 KiB/s, far slower than the server makes answers, while ostrel_server's answer budget is
// 64 MiB. The answer is generate_resultssummary of a suite whose job name is 24 MiB long.
// Figures: the serving process's peak resident size while they read, beside the budget plus
// the server's own, and its CPU per MiB that the peers took once every answer had begun;
// beside the same of Python's threaded SimpleXMLRPCServer serving the same peers the same text.
#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <utility>

#include "benchmarks.hpp"
#include "http_connection.hpp"
#include "job_stream.hpp"
#include "slow_readers.hpp"

namespace road {

namespace {

constexpr double kMiB = 1 << 20;
constexpr int kPeers = 32;
constexpr int64_t kAnswerBytes = int64_t(24) << 20;
constexpr int64_t kPace = 16 << 10;  // bytes a second
constexpr int64_t kBudget = int64_t(64) << 20;
constexpr auto kReading = std::chrono::seconds(25);

// What one server did for the peers.
struct Served {
  int64_t answer = 0;  // bytes of an answer's body
  int64_t own = 0;     // resident before any answer
  int64_t one = 0;     // what one answer to a fast reader took besides, at its peak
  int64_t peak = 0;    // peak resident while the peers read
  double making_cpu = 0;   // CPU seconds from the requests until every peer had the head of its answer
                           // and the server was idle
  double sending_cpu = 0;  // CPU seconds from then until the peers stopped
  int64_t sent = 0;        // bytes the peers took meanwhile
  double pace_kept = 1;    // the slowest peer's share of its pace
  double cpu_per_mib() const { return 1000 * sending_cpu / (double(sent) / kMiB); }  // ms
};

// The job runner reports a suite whose job name is the text of the answers; then one answer
// to a fast reader, and the peers.
Served serve(const Options& o, uint16_t port, pid_t pid, const Deadline& deadline) {
  Served s;
  const std::string call = method_call("generate_resultssummary", {});
  {
    HttpConnection conn(o.host, port, 120000);
    RpcClient job(conn, {o.host, "1000"});
    register_client(job, {"", ""});
    std::string name;
    for (int64_t i = 0; int64_t(name.size()) < kAnswerBytes; ++i) name += "job name part " + std::to_string(i) + " ";
    name.resize(size_t(kAnswerBytes));
    open_job(job, name);
    s.own = memory_of(pid).rss;
    reset_peak(pid);
    const std::string& answer = conn.post(call);
    s.one = memory_of(pid).peak - s.own;
    const Answer a = read_answer(answer);
    if (a.fault) throw std::runtime_error("generate_resultssummary: fault " + a.fault_text);
    if (int64_t(answer.size()) < kAnswerBytes) {
      throw std::runtime_error("generate_resultssummary answered " + std::to_string(answer.size()) +
                               " bytes, not the job name of " + std::to_string(kAnswerBytes));
    }
  }
  std::string request;
  append_request(request, o.host, port, call);
  reset_peak(pid);
  const double cpu0 = cpu_seconds(pid);
  SlowReaders peers(o.host, port, kPeers, request, kPace);
  peers.read_heads(std::chrono::seconds(std::min(120, deadline.seconds_left())));
  // Answers may still move past the budget once their heads are out, which is making them too:
  // the peers read on until the server has used no more than a millisecond for 0.2 s.
  double sending0 = threads_cpu_seconds(pid);
  for (int settling = 0; settling < 50; ++settling) {
    peers.read_until(Clock::now() + std::chrono::milliseconds(200));
    const double now = threads_cpu_seconds(pid);
    if (now - std::exchange(sending0, now) <= 0.001) break;
  }
  s.making_cpu = cpu_seconds(pid) - cpu0;
  const int64_t taken0 = peers.taken();
  peers.read_until(Clock::now() + kReading);
  s.sending_cpu = threads_cpu_seconds(pid) - sending0;
  s.peak = memory_of(pid).peak;
  s.sent = peers.taken() - taken0;
  s.pace_kept = peers.least_pace_kept();
  s.answer = peers.shortest_answer();
  deadline.check();
  return s;
}

std::string fixed(double v, int decimals, const char* unit) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f%s", decimals, v, unit);
  return text;
}

}  // namespace

void answer_figures(const Options& o) {
  Deadline deadline(o.time_limit);
  OstrelServer server = start_ostrel(o, "answers", {"OSTREL_ANSWER_BUDGET_BYTES=" + std::to_string(kBudget)});
  const Served ours = serve(o, server.port, server.process->pid(), deadline);
  server.process->stop();
  Served peer;
  if (o.ceiling) {
    PythonServer python = start_python(o, deadline.seconds_left() + 30, true);
    peer = serve(o, python.port, python.process->pid(), deadline);
    python.process->stop();
  }

  std::printf("\n== answers: %d peers ask at once for an answer of %.1f MiB each (generate_resultssummary of a\n"
              "   suite whose job name is that long) and read it at %lld KiB/s for %lld s, under an answer budget\n"
              "   of %.0f MiB; the peer is Python's threaded SimpleXMLRPCServer answering the same text\n",
              kPeers, double(ours.answer) / kMiB, static_cast<long long>(kPace >> 10),
              static_cast<long long>(kReading.count()), double(kBudget) / kMiB);
  auto row = [&](const char* name, const std::string& value, const std::string& target, const char* met,
                 const std::string& python) {
    std::printf("  %-24s %-14s %-18s %-7s %s\n", name, value.c_str(), target.c_str(), met,
                o.ceiling ? python.c_str() : "-");
  };
  // "(peer: TEXT)" where the peer ran.
  auto beside = [&](const std::string& text) { return o.ceiling ? " (peer: " + text + ")" : std::string(); };
  row("figure", "ours", "target", "", "peer");
  const double target = double(kBudget + ours.own + ours.one) / kMiB, peak = double(ours.peak) / kMiB;
  const Target memory{Target::AtMost, target};
  row("peak resident", figure(peak, 1, memory) + " MiB", "<= " + fixed(target, 1, " MiB"), memory.verdict(peak),
      fixed(double(peer.peak) / kMiB, 1, " MiB"));
  std::printf("    target: the budget %.0f MiB + the server's own: %.1f MiB resident before the answers and\n"
              "    %.1f MiB more at the peak of one answer to a fast reader%s\n",
              double(kBudget) / kMiB, double(ours.own) / kMiB, double(ours.one) / kMiB,
              beside(fixed(double(peer.own) / kMiB, 1, " and ") + fixed(double(peer.one) / kMiB, 1, " MiB")).c_str());
  row("CPU per MiB sent", fixed(ours.cpu_per_mib(), 2, " ms"), "", "", fixed(peer.cpu_per_mib(), 2, " ms"));
  std::printf("    the server's CPU once every peer had the head of its answer and the server was idle, %.3f s,\n"
              "    over the %.1f MiB they took from then; before, making the answers, %.2f s%s\n",
              ours.sending_cpu, double(ours.sent) / kMiB, ours.making_cpu,
              beside(fixed(peer.sending_cpu, 3, " s, ") + fixed(double(peer.sent) / kMiB, 1, " MiB, ") +
                     fixed(peer.making_cpu, 2, " s"))
                  .c_str());
  row("slowest peer's pace", fixed(100 * ours.pace_kept, 1, " %"), "", "", fixed(100 * peer.pace_kept, 1, " %"));
}

}  // namespace road
