// The answer figures: 32 peers ask at once for an answer of 24 MiB each and read it at
// 16 KiB/s, far slower than the server makes answers, while ostrel_server's answer budget is
// 64 MiB. The answer is generate_resultssummary of a suite whose job name is 24 MiB long.
// Figures: the serving process's peak resident size while they read, beside the budget plus
// the server's own, and its CPU per MiB that the peers took once every answer had begun;
// beside the same of Python's threaded SimpleXMLRPCServer serving the same peers the same text.
// Then answers sent from the answer file beside answers sent from memory: 16 peers read answers
// of 16 MiB at 256 KiB/s, once under a budget that keeps every answer in memory and once under
// one that leaves every answer in the file; the server's CPU per MiB sent, and the bytes that it
// read per byte sent, beside Python's server serving them from memory.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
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

// Answers from the file and from memory.
constexpr int kStreamPeers = 16;
constexpr int64_t kStreamAnswerBytes = int64_t(16) << 20;
constexpr int64_t kStreamPace = 256 << 10;
constexpr int64_t kAllInMemory = int64_t(1) << 30;  // above every answer together
constexpr int64_t kAllOnFile = int64_t(1) << 20;    // below any one of them
constexpr auto kStreamReading = std::chrono::seconds(15);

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

// A job name of bytes, which generate_resultssummary answers.
std::string job_name(int64_t bytes) {
  std::string name;
  for (int64_t i = 0; int64_t(name.size()) < bytes; ++i) name += "job name part " + std::to_string(i) + " ";
  name.resize(size_t(bytes));
  return name;
}

// The job runner reports a suite whose job name is the text of the answers; then one answer
// to a fast reader, and the peers.
Served serve(const Options& o, uint16_t port, pid_t pid, const Deadline& deadline) {
  Served s;
  const std::string call = method_call("generate_resultssummary", {});
  {
    HttpConnection conn(o.host, port, 120000);
    RpcClient job(conn, {o.host, "1000"});
    register_client(job, {"", ""});
    open_job(job, job_name(kAnswerBytes));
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

// The bytes on disk of the files that pid holds open without a name (made with O_TMPFILE,
// which /proc lists as "DIR/#INODE (deleted)"), with the folder of the last; -1 with none.
std::pair<int64_t, std::string> unnamed_files(pid_t pid) {
  std::pair<int64_t, std::string> found{-1, ""};
  const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code error;
  for (const auto& fd : std::filesystem::directory_iterator(fds, error)) {
    const std::string target = std::filesystem::read_symlink(fd.path(), error).string();
    const size_t hash = target.rfind("/#");
    struct stat file {};
    if (hash == std::string::npos || !target.ends_with(" (deleted)") || stat(fd.path().c_str(), &file) != 0) continue;
    found = {std::max<int64_t>(found.first, 0) + int64_t(file.st_blocks) * 512, target.substr(0, hash)};
  }
  return found;
}

// What one server did for peers that read as fast as kStreamPace, from when every answer had
// begun and a second more (each answer waits where the budget puts it once its head is out,
// and the sockets' queues are full) for kStreamReading.
struct Streamed {
  double cpu = 0;        // seconds of the server's CPU meanwhile
  int64_t handed = 0;    // bytes the server handed its sockets for the peers meanwhile
  int64_t taken = 0;     // bytes the peers took
  int64_t read = 0;      // bytes that the server's read-type system calls returned
  int64_t in_file = -1;  // bytes in its unnamed files as the reading began, -1 with none
  std::string file_dir;  // their folder
  double pace_kept = 1;  // the slowest peer's share of its pace
  double cpu_per_mib() const { return 1000 * cpu / (double(handed) / kMiB); }  // ms
  double read_per_byte() const { return double(read) / double(handed); }
};

Streamed stream(const Options& o, uint16_t port, pid_t pid, const Deadline& deadline) {
  {
    HttpConnection conn(o.host, port, 120000);
    RpcClient job(conn, {o.host, "1000"});
    register_client(job, {"", ""});
    open_job(job, job_name(kStreamAnswerBytes));
  }
  std::string request;
  append_request(request, o.host, port, method_call("generate_resultssummary", {}));
  SlowReaders peers(o.host, port, kStreamPeers, request, kStreamPace);
  peers.read_heads(std::chrono::seconds(std::min(120, deadline.seconds_left())));
  peers.read_until(Clock::now() + std::chrono::seconds(1));
  Streamed s;
  std::tie(s.in_file, s.file_dir) = unnamed_files(pid);
  const double cpu0 = threads_cpu_seconds(pid);
  const int64_t read0 = read_chars(pid), handed0 = peers.handed(), taken0 = peers.taken();
  peers.read_until(Clock::now() + kStreamReading);
  s.cpu = threads_cpu_seconds(pid) - cpu0;
  s.read = read_chars(pid) - read0;
  s.handed = peers.handed() - handed0;
  s.taken = peers.taken() - taken0;
  s.pace_kept = peers.least_pace_kept();
  if (peers.shortest_answer() < kStreamAnswerBytes) {
    throw std::runtime_error("generate_resultssummary answered " + std::to_string(peers.shortest_answer()) +
                             " bytes, not the job name of " + std::to_string(kStreamAnswerBytes));
  }
  deadline.check();
  return s;
}

// ostrel_server under an answer budget of budget bytes, streaming.
Streamed stream_ostrel(const Options& o, const Deadline& deadline, int64_t budget) {
  OstrelServer server = start_ostrel(o, "answers-" + std::to_string(budget),
                                     {"OSTREL_ANSWER_BUDGET_BYTES=" + std::to_string(budget)});
  const Streamed s = stream(o, server.port, server.process->pid(), deadline);
  server.process->stop();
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
  const Streamed in_memory = stream_ostrel(o, deadline, kAllInMemory), file = stream_ostrel(o, deadline, kAllOnFile);
  if (in_memory.in_file >= 0 || file.in_file <= 0) {
    throw std::runtime_error(in_memory.in_file >= 0 ? "answers under a budget above them all waited in a file"
                                                    : "answers under a budget below each of them did not wait in a file");
  }
  Streamed python_stream;
  if (o.ceiling) {
    PythonServer python = start_python(o, deadline.seconds_left() + 30, true);
    python_stream = stream(o, python.port, python.process->pid(), deadline);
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

  std::printf("\n== answers from the answer file and from memory: %d peers ask at once for an answer of %.1f MiB\n"
              "   each and read it at %lld KiB/s for %lld s, once under an answer budget of %.0f MiB (every answer\n"
              "   waits in memory), once under one of %.0f MiB (every answer waits in the answer file, in %s);\n"
              "   the peer is Python's threaded SimpleXMLRPCServer answering the same text from memory\n",
              kStreamPeers, double(kStreamAnswerBytes) / kMiB, static_cast<long long>(kStreamPace >> 10),
              static_cast<long long>(kStreamReading.count()), double(kAllInMemory) / kMiB,
              double(kAllOnFile) / kMiB, file.file_dir.c_str());
  row("figure", "ours", "target", "", "peer");
  const Target cpu_target{Target::AtMost, 1.2}, read_target{Target::AtMost, 1.05};
  const Judged cpu_share = judge_ratio(file.cpu_per_mib(), in_memory.cpu_per_mib(), 2, cpu_target);
  row("CPU per MiB from memory", fixed(in_memory.cpu_per_mib(), 3, " ms"), "", "",
      fixed(python_stream.cpu_per_mib(), 3, " ms"));
  row("CPU per MiB from file", fixed(file.cpu_per_mib(), 3, " ms"), "", "", "-");
  row("  file over memory", cpu_share.text + " x", "<= 1.2 x", cpu_share.verdict, "");
  row("bytes read per byte sent", figure(file.read_per_byte(), 3, read_target), "<= 1.05",
      read_target.verdict(file.read_per_byte()), "-");
  row("  from memory (no file)", fixed(in_memory.read_per_byte(), 3, ""), "", "", "");
  row("slowest peer's pace", fixed(100 * in_memory.pace_kept, 1, " %"), "", "",
      fixed(100 * python_stream.pace_kept, 1, " %"));
  row("  from the file", fixed(100 * file.pace_kept, 1, " %"), "", "", "");
  std::printf("    the server's CPU over the %lld s: %.3f s from memory and %.3f s from the file, for %.1f and\n"
              "    %.1f MiB that it handed the peers' sockets meanwhile, of which they took %.1f and %.1f MiB%s\n",
              static_cast<long long>(kStreamReading.count()), in_memory.cpu, file.cpu,
              double(in_memory.handed) / kMiB, double(file.handed) / kMiB, double(in_memory.taken) / kMiB,
              double(file.taken) / kMiB,
              beside(fixed(python_stream.cpu, 3, " s, ") + fixed(double(python_stream.handed) / kMiB, 1, " MiB"))
                  .c_str());
  std::printf("    bytes read: what its read-type calls returned (rchar; requests come by recv, which it leaves\n"
              "    out), %.1f MiB from the file and %lld bytes from memory; the file held %.1f MiB as they began\n",
              double(file.read) / kMiB, static_cast<long long>(in_memory.read), double(file.in_file) / kMiB);
}

}  // namespace road
