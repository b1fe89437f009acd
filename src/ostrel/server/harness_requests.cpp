// The harness-handler requests: a harness handler opened and closed under a testcase,
// subtest or script section, and the harness handlers declared for a test script.
#include "ostrel/server/context_kinds.hpp"
#include "ostrel/server/report_server.hpp"
#include "ostrel/server/request_steps.hpp"
#include "ostrel/testscriptinitinfo/script_orv_handler.hpp"

namespace ostrel {

namespace {

const ArgRules kStartOrvHandlerRules =
    with_client({}, {{"name", kMandatory, kText}, {"condition", kOptional, kText}});

const ArgRules kScriptOrvHandlerRules = with_client(
    {}, {{"name", kMandatory, kText}, {"criteria", kMandatory, kText}, {"type", kOptional, kText}});

const CtxKind& orvhandler_kind() { return CtxKind::of<OrvHandler>(); }

}  // namespace

Value ReportServer::start_orvhandler(const Value& request) {
  return traced_request(*this, "start_orvhandler", request, [&]() -> Value {
    ContextRequest req(*this, request, kStartOrvHandlerRules);
    if (!req.current_as<BaseCaseResult>() && !req.current_as<ScriptSection>()) {
      return req.refuse_start(orvhandler_kind());
    }
    auto handler = std::make_shared<OrvHandler>();
    Mapping args{{"name", *req.arg("name")}};
    // Without a condition member the handler keeps its empty condition; a nil one is kept.
    if (const Value* condition = req.arg("condition")) args.set("condition", *condition);
    handler->set_args(args);
    OstrelNode& parent = *req.current();
    handler->set_parent(&parent);
    parent.get_own(field::orvhandlers).as_list().push_back(handler);
    handler->start();
    return req.push(handler);
  });
}

Value ReportServer::stop_orvhandler(const Value& request) {
  return traced_request(*this, "stop_orvhandler", request, [&]() -> Value {
    ContextRequest req(*this, request, client_rules());
    if (!req.current_as<OrvHandler>()) return req.refuse_stop(orvhandler_kind());
    // A harness handler has no slice and takes no result.
    return req.close_unsliced();
  });
}

Value ReportServer::add_testscript_orvhandler(const Value& request) {
  return traced_request(*this, "add_testscript_orvhandler", request, [&]() -> Value {
    ContextRequest req(*this, request, kScriptOrvHandlerRules, Mapping{{"type", "testcase"}});
    auto script = req.current_as<TestScript>();
    if (!script) return req.refuse_operation("add testscript orvhandler");
    auto record = std::make_shared<ScriptOrvHandler>();
    record->set_args(
        Mapping{{"name", *req.arg("name")}, {"criteria", *req.arg("criteria")}, {"type", *req.arg("type")}});
    script->initinfo().orvhandlers().push_back(std::move(record));
    return nullptr;
  });
}

}  // namespace ostrel
