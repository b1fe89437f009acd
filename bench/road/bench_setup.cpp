/*
 * Starts the servers that the benchmarks load and supplies their clocks and time limit.
 * start_ostrel picks a port, launches the server, waits until it accepts connections and then asks
 * for its methods, while start_python learns the port from the program's first line. Each result
 * owns its ChildProcess, whose destructor stops the server.
 */
#include "bench_setup.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <vector>

#include "call_writer.hpp"
#include "http_connection.hpp"

namespace road {

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

double median_of(std::vector<double> values) {
  // Sorts only as far as the middle needs, in the function's own copy: {4, 1, 3, 2} takes index 2
  // and gives 3.
  std::nth_element(values.begin(), values.begin() + long(values.size() / 2), values.end());
  return values[values.size() / 2];
}

double self_cpu_seconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  auto s = [](const timeval& t) { return double(t.tv_sec) + 1e-6 * double(t.tv_usec); };
  return s(u.ru_utime) + s(u.ru_stime);
}

void Deadline::check() const {
  if (Clock::now() > end_) throw std::runtime_error("time limit of " + std::to_string(seconds_) + " s reached");
}

int Deadline::seconds_left() const {
  // Whole seconds, cut down, so 2.9 s gives 2. It stays at 1 even past the limit, so callers can
  // use it as a timeout; only check ends the run.
  return int(std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::seconds>(end_ - Clock::now()).count()));
}

std::string host_name() {
  char name[256] = {};
  gethostname(name, sizeof name - 1);
  return name;
}

std::set<std::string> list_methods(Transport& conn) {
  const std::string& answer = conn.post(method_call("system.listMethods", {}));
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

OstrelServer start_ostrel(const Options& o, const std::string& name, const std::vector<std::string>& env) {
  OstrelServer s;
  s.dir = o.workdir + "/" + name;
  std::filesystem::create_directories(s.dir);
  // free_port gives the port up before the server binds it, so another process can take it
  // meanwhile; each try asks for a new one.
  for (int attempt = 0; attempt < 3; ++attempt) {
    s.port = free_port(o.host);
    s.process = std::make_unique<ChildProcess>(
        std::vector<std::string>{o.server, "-p", std::to_string(s.port), "-d", s.dir, "-f", "ostrel.log"},
        s.dir + "/output.log", false, env);
    if (wait_until_listening(o.host, s.port, *s.process, 20000)) break;
    // Destroying it stops the failed process, and the null pointer left after the last try leads
    // to the throw below.
    s.process.reset();
  }
  if (!s.process) throw std::runtime_error("ostrel_server did not start; see " + s.dir + "/output.log");
  HttpConnection conn(o.host, s.port);
  s.methods = list_methods(conn);
  return s;
}

PythonServer start_python(const Options& o, int max_seconds, bool threaded) {
  PythonServer p;
  std::vector<std::string> argv{o.python, o.nil_server, o.host, std::to_string(max_seconds)};
  if (threaded) argv.push_back("--threaded");
  p.process = std::make_unique<ChildProcess>(argv, o.workdir + "/python-server.log", true);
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

}  // namespace road
