// The requests that open and close the top of the tree (test suite, job run, test
// scripts) and set_attribute.
#include "ostrel/server/context_kinds.hpp"
#include "ostrel/server/report_server.hpp"
#include "ostrel/server/request_steps.hpp"

namespace ostrel {

namespace {

const ArgRules kTestsuiteRules = with_client(
    {{"jobname", kMandatory, kText}, {"submitter", kMandatory, kText}, {"archivefile", kMandatory, kText}});

const ArgRules kTestscriptRules = with_client(
    {}, {{"logfilepath", kMandatory, kText}, {"taskid", kMandatory, kText}, {"logging", kOptional, kText}});

const ArgRules kAttributeRules =
    with_client({{"mailFiles", kOptional, kList}, {"archivefile", kOptional, kText}, {"xref", kOptional, kDict},
                 {"id", kOptional, kDict}, {"description", kOptional, kText}});

}  // namespace

// Opens the root context: the client must have no context yet, and the tree must not already hold
// a named suite.
Value ReportServer::start_testsuite(const Value& request) {
  return traced_request(*this, "start_testsuite", request, [&]() -> Value {
    ContextRequest req(*this, request, kTestsuiteRules);
    if (req.current()) return req.refuse_start(CtxKind::of<TestSuite>());
    // A name in the init information marks the suite as taken. A first request with jobname
    // "nightly" hands that name to the new suite below; a second client's request then finds it
    // set and is refused, whatever jobname it brings.
    if (!state_.ostrel->testsuite().initinfo().get(field::name).truthy()) {
      auto suite = std::make_shared<TestSuite>();
      state_.ostrel->set_testsuite(suite);
      suite->set(field::archivefile, *req.arg("archivefile"));
      suite->start();
      const Value& jobname = *req.arg("jobname");
      suite->initinfo().set_args(Mapping{{"name", jobname}, {"jobid", jobname}, {"submitter", *req.arg("submitter")}});
      return req.open_unsliced(suite);
    }
    return req.refuse_operation(" start testsuite already exists", true);
  });
}

// Only the suite itself may be current here: while a job run opened under it is the client's
// context, the request is refused.
Value ReportServer::stop_testsuite(const Value& request) {
  return traced_request(*this, "stop_testsuite", request, [&]() -> Value {
    ContextRequest req(*this, request, client_rules());
    if (!req.current_as<TestSuite>()) return req.refuse_stop(CtxKind::of<TestSuite>());
    return req.pop_then_stop();
  });
}

// No JobRun is built here. The suite already holds one in its jobrun field, and the request starts
// that one and makes it the client's context.
Value ReportServer::start_jobrun(const Value& request) {
  return traced_request(*this, "start_jobrun", request, [&]() -> Value {
    ContextRequest req(*this, request, client_rules());
    auto suite = req.current_as<TestSuite>();
    if (!suite) return req.refuse_start(CtxKind::of<JobRun>());
    NodePtr jobrun = suite->get(field::jobrun).as_node();
    // A repeated start is answered with nil and opens nothing, so the suite stays the client's
    // context.
    if (jobrun->isstarted()) return nullptr;
    jobrun->start();
    return req.open_unsliced(jobrun);
  });
}

Value ReportServer::stop_jobrun(const Value& request) {
  return traced_request(*this, "stop_jobrun", request, [&]() -> Value {
    ContextRequest req(*this, request, client_rules());
    if (!req.current_as<JobRun>()) return req.refuse_stop(CtxKind::of<JobRun>());
    return req.pop_then_stop();
  });
}

Value ReportServer::start_testscript(const Value& request) {
  return traced_request(*this, "start_testscript", request, [&]() -> Value {
    ContextRequest req(*this, request, kTestscriptRules, Mapping{{"taskid", ""}, {"logging", ""}});
    auto jobrun = req.current_as<JobRun>();
    if (!jobrun) return req.refuse_start(CtxKind::of<TestScript>());
    // Just the exact text "filepertestcase" picks one file per testcase; other text, or a value
    // that is no text, means SingleFile. The mode matters later: BaseCaseResult records a begin
    // and a size only for SingleFile.
    const Value& logging = *req.arg("logging");
    LoggingMode mode = logging.is_text() && logging.as_text() == "filepertestcase" ? LoggingMode::FilePerTestcase
                                                                                    : LoggingMode::SingleFile;
    // Unlike start_testcase, this looks for no earlier entry: two requests with the same taskid
    // build two scripts.
    auto script = std::make_shared<TestScript>(req.logfilepath(), mode);
    jobrun->add_testscript(script, *req.arg("taskid"));
    return req.open_unsliced(script);
  });
}

Value ReportServer::stop_testscript(const Value& request) {
  return traced_request(*this, "stop_testscript", request, [&]() -> Value {
    ContextRequest req(*this, request, client_rules());
    if (!req.current_as<TestScript>()) return req.refuse_stop(CtxKind::of<TestScript>());
    return req.close_unsliced();
  });
}

Value ReportServer::set_attribute(const Value& request) {
  return traced_request(*this, "set_attribute", request, [&]() -> Value {
    ContextRequest req(*this, request, kAttributeRules);
    OstrelNode* current = req.current().get();
    // The current context is tried against the listed types, and a match gets the request's
    // members through its set_args. BaseCaseResult covers testcases and subtests alike. With no
    // context, or one of another type, control falls to the refusal below.
    if (current && hand_to_set_args<TestSuite, TestScript, BaseCaseResult, ScriptSection, SharedSubSection, ScriptStep,
                                    OrvHandler>(current, req.args())) {
      return nullptr;
    }
    return req.refuse_operation(" set attribute ");
  });
}

}  // namespace ostrel
