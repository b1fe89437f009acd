// A report server for the whole-job end-to-end tests: every remote request of the
// server's table, plus "e2e_report()", which answers the XML of the whole report tree so
// that a test can read the counts. Serves on a port that the system chooses and prints
// "port N" once it listens. With OSTREL_E2E_USER (a uid; run as root) it first becomes
// that user and its group, so that file permissions stop it as they stop any user.
//   job_server LOGSDIR
#include <grp.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "ostrel/core/exit_cleanup.hpp"
#include "ostrel/core/xml_printer.hpp"
#include "ostrel/rpc/rpc_endpoint.hpp"
#include "ostrel/server/remote_requests.hpp"
#include "ostrel/server/report_server.hpp"

using namespace ostrel;

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: job_server LOGSDIR" << std::endl;
    return 2;
  }
  exit_cleanup::install();  // SIGTERM ends it as it ends a serving process, after a leak check under the sanitizers
  ReportServer server(argv[1], "ostrel.log");
  rpc::RpcEndpoint endpoint({});
  register_remote_requests(server, endpoint.table());
  endpoint.table().add({"e2e_report", 0, "e2e_report() => the XML of the report tree", [&server](const List&) {
                          return Value(print_report_xml(server.state().ostrel->generate_dom()->root()));
                        }});
  if (const char* user = std::getenv("OSTREL_E2E_USER")) {
    const auto id = static_cast<uid_t>(std::stoul(user));
    if (setgroups(0, nullptr) != 0 || setresgid(id, id, id) != 0 || setresuid(id, id, id) != 0) {
      std::perror("job_server: cannot become the user of OSTREL_E2E_USER");
      return 2;
    }
  }
  std::cout << "port " << endpoint.port() << std::endl;
  endpoint.serve_forever();
}
