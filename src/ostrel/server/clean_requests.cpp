// The clean-section requests: the one clean section of the test suite, opened in the
// test-suite context and closed again. Neither request is traced.
#include "ostrel/server/context_kinds.hpp"
#include "ostrel/server/report_server.hpp"
#include "ostrel/server/request_steps.hpp"

namespace ostrel {

namespace {

// logfilepath is checked and not used: the clean section has no slice.
const ArgRules kCleanRules = with_client({}, {{"logfilepath", kOptional, kText}});

constexpr const char* kCleanExists = "Clean already exists. Only 1 clean is permitted.";

const CtxKind& clean_kind() { return CtxKind::of<Clean>(); }

}  // namespace

Value ReportServer::start_clean(const Value& request) {
  ContextRequest req(*this, request, kCleanRules);
  TestSuite& suite = state_.ostrel->testsuite();
  // A clean section is refused once there is one, whatever the context.
  if (suite.get(field::clean).truthy()) {
    state_.log->debug(kCleanExists);
    return req.refuse_start(clean_kind());
  }
  if (!req.current_as<TestSuite>()) return req.refuse_start(clean_kind());
  auto clean = std::make_shared<Clean>();
  suite.set(field::clean, clean);
  clean->start();
  // The clean section has no parent link.
  return req.push(clean);
}

Value ReportServer::stop_clean(const Value& request) {
  ContextRequest req(*this, request, kCleanRules);
  if (!req.current_as<Clean>()) return req.refuse_stop(clean_kind());
  return req.close_unsliced();
}

}  // namespace ostrel
