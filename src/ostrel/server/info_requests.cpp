// The requests that attach run and init information to the current context (or to an
// ancestor of it), and the run-information records: user fields, aborts, pauses and
// their ends, and the checkpoints of script sections.
#include <string>
#include <string_view>

#include "ostrel/core/error.hpp"
#include "ostrel/server/context_kinds.hpp"
#include "ostrel/server/report_server.hpp"
#include "ostrel/server/request_steps.hpp"

namespace ostrel {

namespace {

const ArgRules kUserFieldRules = with_client({{"name", kMandatory, kText}, {"value", kMandatory, kText}});
const ArgRules kAbortRules = with_client({{"condition", kMandatory, kText}, {"abortfile", kMandatory, kText}});
const ArgRules kPauseRules = with_client({{"condition", kMandatory, kText}, {"pausefile", kMandatory, kText}});
const ArgRules kCheckpointRules = with_client({{"name", kMandatory, kText}, {"result", kMandatory, kText}});

// Refuses a request whose context lacks the information it names (no_runinfo,
// no_initinfo); the policy names the caller's current context itself.
Value refuse_missing(ReportServer& server, const ContextRequest& req, std::string_view type) {
  server.policy().handle_invalid_request(type, {.clienthost = req.clienthost(), .pid = req.pid()});
  return nullptr;
}

// Hands args to the init information of element; false when it keeps none.
bool set_initinfo_of(OstrelNode* element, const Mapping& args) {
  const Value* info = element ? element->find(field::initinfo) : nullptr;
  if (!info || !info->is_node()) return false;
  if (!hand_to_set_args<InitInfo, TsInitInfo, TestScriptInitInfo, CleanInit>(info->as_node().get(), args))
    throw no_attribute(info->as_node()->_get_type_as_str(), "set_args");
  return true;
}

// The step count of set_ancestor_initinfo: an integer or a boolean.
int64_t generations_of(const Value& v) {
  if (v.is_int() || v.is_bool()) return v.as_int();
  throw TypeError("'" + std::string(kind_name(v)) + "' object cannot be interpreted as an integer");
}

// The common steps of the run-information records: the context test, then set_runinfo
// with the record member (the request struct itself, or "1" for an unpause).
Value add_to_runinfo(ReportServer& server, const Value& request, const ArgRules& rules, std::string_view member,
                     std::string_view operation) {
  ContextRequest req(server, request, rules);
  if (!req.current() || !req.current()->has(field::runinfo)) return req.refuse_operation(operation);
  Value record = member == "unpause" ? Value("1") : req.request();
  server.set_runinfo(Mapping{{std::string(member), record}, {"clienthost", req.clienthost()}, {"pid", req.pid()}});
  return nullptr;
}

}  // namespace

Value ReportServer::set_runinfo(const Value& request) {
  return traced_request(*this, "set_runinfo", request, [&]() -> Value {
    ContextRequest req(*this, request, client_rules());
    // A harness handler gets its run information with the first request and keeps it,
    // so that later requests add to it whatever element holds the handler.
    if (auto handler = req.current_as<OrvHandler>()) {
      Value& slot = handler->get_own(field::runinfo);
      if (!slot.node_as<RunInfo>()) slot = std::make_shared<RunInfo>();
      slot.node_as<RunInfo>()->set_args(req.args());
      return nullptr;
    }
    RunInfo* info = req.current() ? req.current()->node<RunInfo>(field::runinfo) : nullptr;
    if (!info) return refuse_missing(*this, req, "no_runinfo");
    info->set_args(req.args());
    return nullptr;
  });
}

Value ReportServer::set_initinfo(const Value& request) {
  return traced_request(*this, "set_initinfo", request, [&]() -> Value {
    ContextRequest req(*this, request, client_rules());
    if (!set_initinfo_of(req.current().get(), req.args())) return refuse_missing(*this, req, "no_initinfo");
    return nullptr;
  });
}

Value ReportServer::set_ancestor_initinfo(const Value& request) {
  return traced_request(*this, "set_ancestor_initinfo", request, [&]() -> Value {
    ContextRequest req(*this, request, client_rules());
    Mapping members = req.args();
    int64_t steps = 1;
    if (const Value* generations = members.find("generations")) {
      steps = generations_of(*generations);
      members.erase("generations");
    }
    OstrelNode* start = req.current().get();
    OstrelNode* element = start;
    for (int64_t level = steps; level > 0; --level) {
      if (!element) throw no_attribute("NoneType", "get_parent");
      if (!element->get_parent()) {
        throw LookupError("Object: " + start->get_tag().str() +
                          " doesn't have parent on this level, max level reached: " + std::to_string(steps - level));
      }
      element = element->get_parent();
    }
    if (!set_initinfo_of(element, members)) return refuse_missing(*this, req, "no_initinfo");
    return nullptr;
  });
}

Value ReportServer::add_userfield(const Value& request) {
  return traced_request(*this, "add_userfield", request, [&] {
    return add_to_runinfo(*this, request, kUserFieldRules, "userField", " add userfield ");
  });
}

Value ReportServer::abort(const Value& request) {
  return traced_request(*this, "abort", request,
                        [&] { return add_to_runinfo(*this, request, kAbortRules, "abort", " abort "); });
}

Value ReportServer::pause(const Value& request) {
  return traced_request(*this, "pause", request,
                        [&] { return add_to_runinfo(*this, request, kPauseRules, "pause", " pause "); });
}

Value ReportServer::unpause(const Value& request) {
  return add_to_runinfo(*this, request, client_rules(), "unpause", " unpause ");
}

Value ReportServer::add_checkpoint(const Value& request) {
  return traced_request(*this, "add_checkpoint", request, [&]() -> Value {
    ContextRequest req(*this, request, kCheckpointRules);
    auto section = req.current_as<ScriptSection>();
    if (!section) return req.refuse_operation(" add checkpoint ");
    section->set_args(Mapping{{"checkpoint", req.request()}, {"clienthost", req.clienthost()}, {"pid", req.pid()}});
    return nullptr;
  });
}

}  // namespace ostrel
