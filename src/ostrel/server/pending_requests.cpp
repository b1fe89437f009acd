// Stand-ins for the stop requests of the handler families. Each
// raises until its family's own file defines the request; remove a stand-in with it.
#include "ostrel/core/error.hpp"
#include "ostrel/server/report_server.hpp"

namespace ostrel {

namespace {
[[noreturn]] void missing(const char* request) {
  throw no_attribute("ReportServer", request);
}
}  // namespace

#define OSTREL_PENDING_REQUEST(name) \
  Value ReportServer::name(const Value&) { missing(#name); }

OSTREL_PENDING_REQUEST(stop_setuphandler)
OSTREL_PENDING_REQUEST(stop_prerunhandler)
OSTREL_PENDING_REQUEST(stop_postrunhandler)
OSTREL_PENDING_REQUEST(stop_reporthandler)
OSTREL_PENDING_REQUEST(stop_pretesthandler)
OSTREL_PENDING_REQUEST(stop_posttesthandler)
OSTREL_PENDING_REQUEST(stop_pretestcasehandler)
OSTREL_PENDING_REQUEST(stop_posttestcasehandler)
OSTREL_PENDING_REQUEST(stop_caseresulthandler)
OSTREL_PENDING_REQUEST(stop_orvhandler)
OSTREL_PENDING_REQUEST(stop_clean)

#undef OSTREL_PENDING_REQUEST

Value ReportServer::_stop_infrahandlersection(const Value&, const Value&, const Value&) {
  missing("_stop_infrahandlersection");
}

}  // namespace ostrel
