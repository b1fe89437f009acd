// The queries: the counters of the caller's current context, the result of a testcase or
// subtest of the enclosing test script, the whole-job reports (job_queries.hpp builds
// them), and the diagnostics that need no registered caller.
#include <string>

#include "ostrel/core/error.hpp"
#include "ostrel/core/text_file_search.hpp"
#include "ostrel/exceptions/ostrel_faults.hpp"
#include "ostrel/reports/job_queries.hpp"
#include "ostrel/server/context_kinds.hpp"
#include "ostrel/server/report_server.hpp"
#include "ostrel/server/request_steps.hpp"
#include "ostrel/server/standard_output.hpp"

namespace ostrel {

namespace {

const ArgRules kTcResultRules = with_client({}, {{"tcid", kMandatory, kText}});
const ArgRules kSubtcResultRules = with_client({}, {{"subtcid", kMandatory, kText}});

// The counters of the current context, or nullptr when it keeps none.
const Summary* summary_of(const ContextRequest& req) {
  return req.current() ? req.current()->node<Summary>(field::summary) : nullptr;
}

// The result value of the element that lookup finds in the enclosing test script of the
// caller's current context; NotFound with the identifier when there is no such script or
// element.
template <class NotFound, class Lookup>
Value result_in_script(ReportServer& server, const Value& request, const ArgRules& rules, const char* id_member,
                       Lookup lookup) {
  ContextRequest req(server, request, rules);
  const Value& id = *req.arg(id_member);
  const TestScript* script = nearest<TestScript>(req.current().get());
  const BaseCaseResult* found = script ? lookup(*script, id) : nullptr;
  if (!found) throw NotFound(id);
  return found->result().value();
}

}  // namespace

Value ReportServer::get_summary(const Value& request) {
  return traced_request(*this, "get_summary", request, [&]() -> Value {
    ContextRequest req(*this, request, client_rules());
    const Summary* summary = summary_of(req);
    return summary ? summary->to_mapping() : results::ResultCounter().to_mapping();
  });
}

Value ReportServer::get_summary_detail(const Value& request) {
  ContextRequest req(*this, request, client_rules());
  const Summary* summary = summary_of(req);
  return summary ? Value(summary->to_mapping()) : Value();
}

Value ReportServer::get_testsuite_info(const Value&) { return Mapping{}; }

Value ReportServer::log_file_contains(const Value& request) {
  TextFileSearch log(state_.log_handler->open_for_reading(), state_.logfile);
  if (!request.is_map()) throw TypeError("'" + std::string(kind_name(request)) + "' object is not subscriptable");
  const Value* msg = request.as_map().find("msg");
  if (!msg) throw KeyError("msg");
  if (!msg->is_text()) {
    throw TypeError("'in <string>' requires string as left operand, not " + std::string(kind_name(*msg)));
  }
  return log.contains(msg->as_text());
}

Value ReportServer::print_client_tree(const Value&) {
  print_line(state_.clients.str());
  return nullptr;
}

Value ReportServer::get_tc_result(const Value& request) {
  return traced_request(*this, "get_tc_result", request, [&] {
    return result_in_script<TestcaseNotFound>(
        *this, request, kTcResultRules, "tcid",
        [](const TestScript& script, const Value& id) -> const BaseCaseResult* { return script.get_testcase(id); });
  });
}

Value ReportServer::get_subtc_result(const Value& request) {
  return traced_request(*this, "get_subtc_result", request, [&] {
    return result_in_script<SubTestNotFound>(
        *this, request, kSubtcResultRules, "subtcid",
        [](const TestScript& script, const Value& id) -> const BaseCaseResult* { return script.get_subtest(id); });
  });
}

Value ReportServer::get_summary_test(const Value&) { return summary_test_report(*state_.ostrel); }

Value ReportServer::get_rerun_info(const Value&) { return rerun_report(*state_.ostrel); }

Value ReportServer::get_results(const Value&) { return task_results(*state_.ostrel); }

}  // namespace ostrel
