// The testcase and subtest requests. A new testcase or subtest gets its parent before its
// log-file slice is measured, so that the slice follows the script's logging mode, and
// its holder keeps it only once the slice is measured: a failed start leaves nothing
// half-built behind.
#include "ostrel/server/context_kinds.hpp"
#include "ostrel/server/report_server.hpp"
#include "ostrel/server/request_steps.hpp"

namespace ostrel {

namespace {

// name may be left out, as start_testcase then uses tcid for it.
const ArgRules kTestcaseRules = with_client(
    {{"tcid", kMandatory, kText}, {"logfilepath", kMandatory, kText}},
    {{"variance", kOptional, kText}, {"name", kOptional, kText}, {"xref", kOptional, kDict}, {"id", kOptional, kDict},
     {"description", kOptional, kText}});

const ArgRules kSubtestRules = with_client(
    {{"subtcid", kMandatory, kText}},
    {{"logfilepath", kMandatory, kText}, {"variance", kOptional, kText}, {"name", kOptional, kText},
     {"xref", kOptional, kDict}, {"id", kOptional, kDict}, {"module", kOptional, kText},
     {"description", kOptional, kText}, {"path", kOptional, kText}});

}  // namespace

// An unknown tcid makes a new testcase the client's context; a known one updates the testcase that
// the script already has.
Value ReportServer::start_testcase(const Value& request) {
  return traced_request(*this, "start_testcase", request, [&]() -> Value {
    ContextRequest req(*this, request, kTestcaseRules);
    auto script = req.current_as<TestScript>();
    if (!script) return req.refuse_start(CtxKind::of<CaseResult>());
    // Held by copy, because add_default changes the request's members while tcid is still needed.
    const Value tcid = *req.arg("tcid");
    CaseResult* existing = script->get_testcase(tcid);
    // Done before the two paths part, so both see a name: tcid "tc_7" without a name gives name
    // "tc_7", while a name the client sent is kept.
    req.add_default("name", tcid);
    if (existing) {
      existing->set_args(req.args());
      return req.report_duplicate(CtxKind::of<CaseResult>(), tcid);
    }
    // Read before add_testcase is called, so that a failure here comes before a testcase is built.
    const std::string path = req.logfilepath();
    auto testcase = script->add_testcase(req.args(), [&](CaseResult& tc) { req.parent_then_slice(tc, path); });
    return req.push(testcase);
  });
}

Value ReportServer::stop_testcase(const Value& request) {
  return traced_request(*this, "stop_testcase", request, [&]() -> Value {
    ContextRequest req(*this, request, client_rules());
    // A subtest opened in the testcase must be stopped first, since it is then the current
    // context.
    if (!req.current_as<CaseResult>()) return req.refuse_stop(CtxKind::of<CaseResult>());
    return req.close();
  });
}

Value ReportServer::start_subtest(const Value& request) {
  return traced_request(*this, "start_subtest", request, [&]() -> Value {
    ContextRequest req(*this, request, kSubtestRules);
    auto testcase = req.current_as<CaseResult>();
    if (!testcase) return req.refuse_start(CtxKind::of<SubCaseResult>());
    const Value subtcid = *req.arg("subtcid");
    // The look-up covers the current testcase alone, so two testcases may each have a subtest with
    // the same subtcid.
    SubCaseResult* existing = testcase->get_subtest(subtcid);
    req.add_default("name", subtcid);
    if (existing) {
      // Only logged: a repeated subtest is no refusal in either mode.
      existing->set_args(req.args());
      // This path pushes nothing: the testcase, not the repeated subtest, stays the client's
      // context.
      policy_.error_msg("duplicate_id", {.received_ctx = CtxKind::of<SubCaseResult>(),
                                  .clienthost = req.clienthost(),
                                  .pid = req.pid(),
                                  .id = subtcid});
      return nullptr;
    }
    const std::string path = req.logfilepath();
    // The lambda holds req and path by reference, so it is good only while this request is being
    // answered.
    auto subtest = testcase->add_subtest(req.args(), [&](SubCaseResult& st) { req.parent_then_slice(st, path); });
    return req.push(subtest);
  });
}

Value ReportServer::stop_subtest(const Value& request) {
  return traced_request(*this, "stop_subtest", request, [&]() -> Value {
    ContextRequest req(*this, request, client_rules());
    if (!req.current_as<SubCaseResult>()) return req.refuse_stop(CtxKind::of<SubCaseResult>());
    return req.close();
  });
}

}  // namespace ostrel
