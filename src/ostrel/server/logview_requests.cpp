// The log-view request: the page of the caller's test suite, written to the path that
// the request names.
#include "ostrel/logview/log_pages.hpp"
#include "ostrel/server/report_server.hpp"
#include "ostrel/server/request_steps.hpp"

namespace ostrel {

namespace {

const ArgRules kHtmlLogsRules = with_client({}, {{"file", kMandatory, kText}});

}  // namespace

Value ReportServer::generate_html_logs(const Value& request) {
  return traced_request(*this, "generate_html_logs", request, [&]() -> Value {
    ContextRequest req(*this, request, kHtmlLogsRules);
    if (!req.current()) return nullptr;
    // The file is replaced only once the page is whole.
    write_html(req.current(), req.arg("file")->as_text());
    return nullptr;
  });
}

}  // namespace ostrel
