// Construction, strictness mode and registration.
#include "ostrel/server/report_server.hpp"

#include <cstdio>

#include "ostrel/core/text.hpp"
#include "ostrel/toplevel/decorators.hpp"
#include "ostrel/utils/arg_checker.hpp"

namespace ostrel {

namespace {

const ArgRules kModeRules{{"mode", kMandatory, kText}};

}  // namespace

// The parts are built in the order the class declares them, and state_ must stay first: policy_
// takes a reference to it and process_ takes its log. They are destroyed in reverse, so state_
// goes last.
ReportServer::ReportServer(std::string logsdir, std::string logfilename, bool verbose, int port)
    : state_(std::move(logsdir), std::move(logfilename), verbose),
      policy_(*this, state_),
      process_(*state_.log, port) {
  char text[64];
  // The fixed text takes 25 characters and the terminator one, which leaves 38 for the address;
  // "0x" with 16 digits needs 18.
  std::snprintf(text, sizeof text, "<ReportServer object at %p>", static_cast<const void*>(this));
  self_text_ = text;
}

ReportServer::~ReportServer() = default;

Value ReportServer::set_mode(const Value& request) {
  const Mapping& args = request.as_map();
  ArgChecker::validate(kModeRules, args);
  state_.strictness = lower_case(args.find("mode")->as_text()) == "lenient" ? Mode::Lenient : Mode::Strict;
  return nullptr;
}

Value ReportServer::register_client(const Value& clienthost, const Value& pid, const Value& parenthost,
                                    const Value& parentpid) {
  // Calls log_it directly because traced_request passes on a single struct, and this request has
  // four separate values to trace.
  return log_it("register_client", self_text(), List{clienthost, pid, parenthost, parentpid}, {}, [&] {
    state_.clients.add_client(clienthost, pid, parenthost, parentpid);
    return Value();
  });
}

Value ReportServer::get_stack_size(const Value&) { return state_.clients.get_num_ctxs(); }

}  // namespace ostrel
