// The requests that record information about the test suite as a whole (its product-family
// tree and packages, its abort, the counters of a suite or script), and the server-wide
// unit-test section flag that result counting reads.
#include "ostrel/server/context_kinds.hpp"
#include "ostrel/server/report_server.hpp"
#include "ostrel/server/request_steps.hpp"

namespace ostrel {

namespace {

const ArgRules kPackagesRules = with_client({}, {{"packages", kMandatory, kList}});
const ArgRules kAbortTestsuiteRules = with_client({{"time", kOptional, kText}, {"type", kOptional, kText}});
const ArgRules kSectionTypeRules = with_client({}, {{"unittest", kMandatory, kBool}});

}  // namespace

Value ReportServer::set_zolt(const Value& request) {
  return traced_request(*this, "set_zolt", request, [&]() -> Value {
    ContextRequest req(*this, request, client_rules());
    auto suite = req.current_as<TestSuite>();
    if (!suite) return req.refuse_operation(" set zolt ");
    suite->initinfo().zolt().set_args(req.args());
    return nullptr;
  });
}

Value ReportServer::add_zolt_packages(const Value& request) {
  return traced_request(*this, "add_zolt_packages", request, [&]() -> Value {
    ContextRequest req(*this, request, kPackagesRules);
    auto suite = req.current_as<TestSuite>();
    if (!suite) return req.refuse_operation(" set zolt ");
    suite->initinfo().zolt().add_packages(req.arg("packages")->as_list());
    return nullptr;
  });
}

Value ReportServer::set_summary(const Value& request) {
  return traced_request(*this, "set_summary", request, [&]() -> Value {
    ContextRequest req(*this, request, client_rules());
    Summary* summary = nullptr;
    if (auto suite = req.current_as<TestSuite>()) summary = &suite->summary();
    if (auto script = req.current_as<TestScript>()) summary = &script->summary();
    if (!summary) return req.refuse_operation(" set summary ");
    summary->set_args(req.args());
    return nullptr;
  });
}

Value ReportServer::abort_testsuite(const Value& request) {
  return traced_request(*this, "abort_testsuite", request, [&]() -> Value {
    ContextRequest req(*this, request, kAbortTestsuiteRules);
    auto suite = req.current_as<TestSuite>();
    if (!suite) return req.refuse_operation(" abort testsuite ");
    suite->set_args(Mapping{{"abort", req.request()}, {"clienthost", req.clienthost()}, {"pid", req.pid()}});
    return nullptr;
  });
}

Value ReportServer::set_sectiontype(const Value& request) {
  // The look-up only turns away unknown and terminated clients; any context will do.
  ContextRequest req(*this, request, kSectionTypeRules);
  const Value& unittest = *req.arg("unittest");
  state_.unittest = unittest.is_bool() && unittest.as_bool();
  return nullptr;
}

}  // namespace ostrel
