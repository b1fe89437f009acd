// A report server for the whole-job end-to-end tests: every remote request of the
// server's table, plus "e2e_report()", which answers the XML of the whole report tree so
// that a test can read the counts. Serves on a port that the system chooses and prints
// "port N" once it listens.
//   job_server LOGSDIR
#include <iostream>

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
  ReportServer server(argv[1], "ostrel.log");
  rpc::RpcEndpoint endpoint({});
  register_remote_requests(server, endpoint.table());
  endpoint.table().add({"e2e_report", 0, "e2e_report() => the XML of the report tree", [&server](const List&) {
                          return Value(print_report_xml(server.state().ostrel->generate_dom()->root()));
                        }});
  std::cout << "port " << endpoint.port() << std::endl;
  endpoint.serve_forever();
}
