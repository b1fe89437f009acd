// The remote interface of ReportServer: one table row per request with its name, number
// of parameters, help text and call. A request that is not in the table is not offered.
// Rows are constants; calls run on the one serving thread. The table adds no tracing:
// a request traces itself, so that the server's own calls of it are traced too.
#pragma once

#include <span>
#include <string_view>

#include "ostrel/core/value.hpp"
#include "ostrel/rpc/dispatch_table.hpp"

namespace ostrel {

class ReportServer;

struct RemoteRequest {
  std::string_view name;
  rpc::Arity arity;
  std::string_view help;
  Value (*call)(ReportServer& server, const List& params);
};

// Every row, in table order.
std::span<const RemoteRequest> remote_requests();
// The row of that name, or nullptr.
const RemoteRequest* find_remote_request(std::string_view name);

// Offers every row through table and lets the server's faults reach clients with their
// own code and text.
void register_remote_requests(ReportServer& server, rpc::DispatchTable& table);

// Makes the fault classes answer with their faultCode and faultString; once per process.
void install_fault_converter();

}  // namespace ostrel
