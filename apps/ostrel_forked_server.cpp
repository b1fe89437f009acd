// Starts a report server in a forked child as a job runner does, then obeys one command
// per input line: "start" (start_server again), "terminate" (terminate_server), "exit".
// Answers each with one line: "started PID PORT HOST", "terminated", or "failed
// TypeName:text". Ends normally at end of input, which ends a child still serving; a server
// that cannot be constructed is answered "failed TypeName:text" and ends with status 1.
//   ostrel_forked_server LOGSDIR LOGFILENAME [PORT]
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "ostrel/core/error.hpp"
#include "ostrel/server/report_server.hpp"

namespace {

void start(ostrel::ReportServer& server) {
  try {
    ostrel::ReportServer::Started s = server.start_server();
    std::cout << "started " << s.pid << ' ' << s.port << ' ' << s.host << std::endl;
  } catch (const std::exception& e) {
    std::cout << "failed " << ostrel::fault_one_text(e) << std::endl;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::cerr << "usage: ostrel_forked_server LOGSDIR LOGFILENAME [PORT]" << std::endl;
    return 2;
  }
  int port = argc > 3 ? std::atoi(argv[3]) : 0;
  std::unique_ptr<ostrel::ReportServer> made;
  try {
    made = std::make_unique<ostrel::ReportServer>(argv[1], argv[2], false, port);
  } catch (const std::exception& e) {
    std::cout << "failed " << ostrel::fault_one_text(e) << std::endl;
    return 1;
  }
  ostrel::ReportServer& server = *made;
  start(server);
  for (std::string line; std::getline(std::cin, line);) {
    if (line == "start") {
      start(server);
    } else if (line == "terminate") {
      try {
        server.terminate_server();
        std::cout << "terminated" << std::endl;
      } catch (const std::exception& e) {
        std::cout << "failed " << ostrel::fault_one_text(e) << std::endl;
      }
    } else if (line == "exit") {
      break;
    }
  }
  return 0;
}
