// Forced closing of client contexts: stop_client, stop_open_contexts and the kind dispatch.
#include <string_view>
#include <unordered_map>

#include "ostrel/exceptions/error.hpp"
#include "ostrel/server/context_kinds.hpp"
#include "ostrel/server/report_server.hpp"

namespace ostrel {

namespace {

using StopRequest = ReportServer::StopRequest;

// A stop request with the name of its remote-request row, through which it is traced.
struct NamedStop {
  std::string_view name;
  StopRequest op = nullptr;
};
#define OSTREL_STOP(op) \
  NamedStop { #op, &ReportServer::op }

// The kind dispatch, first match wins; a null request marks the handler section, whose stop
// takes plain values.
struct KindStop {
  const CtxKind* kind;
  NamedStop stop;
};
const KindStop kKindStops[] = {
    {&CtxKind::of<TestSuite>(), OSTREL_STOP(stop_testsuite)},
    {&CtxKind::of<JobRun>(), OSTREL_STOP(stop_jobrun)},
    {&CtxKind::of<TestScript>(), OSTREL_STOP(stop_testscript)},
    {&CtxKind::of<CaseResult>(), OSTREL_STOP(stop_testcase)},
    {&CtxKind::of<SubCaseResult>(), OSTREL_STOP(stop_subtest)},
    {&CtxKind::of<ScriptSection>(), OSTREL_STOP(stop_scriptsection)},
    {&CtxKind::of<SharedSubSection>(), OSTREL_STOP(stop_sharedsubsection)},
    {&CtxKind::of<ScriptStep>(), OSTREL_STOP(stop_scriptstep)},
    {&CtxKind::of<OrvHandler>(), OSTREL_STOP(stop_orvhandler)},
    {&CtxKind::of<InfraHandlerSection>(), {}},
    {&CtxKind::of<Clean>(), OSTREL_STOP(stop_clean)},
};

// The stop request of each context tag. The setup and cleanup sections of testcases and
// subtests close as script sections.
const std::unordered_map<std::string_view, NamedStop>& stop_calls() {
  static const std::unordered_map<std::string_view, NamedStop> calls = {
      {"testsuite", OSTREL_STOP(stop_testsuite)},
      {"jobrun", OSTREL_STOP(stop_jobrun)},
      {"testscript", OSTREL_STOP(stop_testscript)},
      {"commonSetup", OSTREL_STOP(stop_commonsetup)},
      {"commonCleanup", OSTREL_STOP(stop_commoncleanup)},
      {"commonVerify", OSTREL_STOP(stop_commonverify)},
      {"commonModify", OSTREL_STOP(stop_commonmodify)},
      {"subSection", OSTREL_STOP(stop_sharedsubsection)},
      {"testcase", OSTREL_STOP(stop_testcase)},
      {"subtest", OSTREL_STOP(stop_subtest)},
      {"section", OSTREL_STOP(stop_scriptsection)},
      {"setup", OSTREL_STOP(stop_scriptsection)},
      {"cleanup", OSTREL_STOP(stop_scriptsection)},
      {"step", OSTREL_STOP(stop_scriptstep)},
      {"setupHandler", OSTREL_STOP(stop_setuphandler)},
      {"prerunHandler", OSTREL_STOP(stop_prerunhandler)},
      {"postrunHandler", OSTREL_STOP(stop_postrunhandler)},
      {"reportHandler", OSTREL_STOP(stop_reporthandler)},
      {"pretestHandler", OSTREL_STOP(stop_pretesthandler)},
      {"posttestHandler", OSTREL_STOP(stop_posttesthandler)},
      {"pretestcaseHandler", OSTREL_STOP(stop_pretestcasehandler)},
      {"posttestcaseHandler", OSTREL_STOP(stop_posttestcasehandler)},
      {"caseresultHandler", OSTREL_STOP(stop_caseresulthandler)},
      {"orvhandler", OSTREL_STOP(stop_orvhandler)},
      {"clean", OSTREL_STOP(stop_clean)},
  };
  return calls;
}

#undef OSTREL_STOP

bool is_common_section_tag(std::string_view tag) {
  return tag == "commonSetup" || tag == "commonCleanup" || tag == "commonVerify" || tag == "commonModify";
}

Value errored_result() { return Mapping{{"mode", "auto"}, {"value", "errored"}}; }

}  // namespace

void ReportServer::_stop_ctx(const NodePtr& ctx, const Value& clienthost, const Value& pid) {
  if (!ctx) return;
  for (const KindStop& row : kKindStops) {
    if (!row.kind->holds(*ctx)) continue;
    if (row.stop.op) {
      _call_traced(row.stop.name, row.stop.op, Mapping{{"clienthost", clienthost}, {"pid", pid}});
    } else {
      _stop_infrahandlersection(clienthost, pid, ctx->get_tag().str());
    }
    return;
  }
}

Value ReportServer::stop_client(const Value& clienthost, const Value& pid) {
  TerminateSequence contexts = clients_.terminate_client(clienthost, pid);
  while (auto next = contexts.next()) {
    const ClientNode* client = next->first;
    _stop_ctx(next->second, client->host, client->pid);
  }
  return nullptr;
}

Value ReportServer::stop_open_contexts(const Value&) {
  // Before any client has registered there is nothing to close.
  if (ClientNode* root = clients_.root()) _stop_open_contexts(root);
  return nullptr;
}

void ReportServer::_stop_open_contexts(ClientNode* root) {
  struct Frame {
    ClientNode* node;
    NodePtr target;
    size_t next_child;
  };
  std::vector<Frame> frames{{root, root->cur_ctx(), 0}};
  while (!frames.empty()) {
    Frame& frame = frames.back();
    if (frame.next_child == frame.node->children.size()) {
      frames.pop_back();
      continue;
    }
    ClientNode* child = frame.node->children[frame.next_child++];
    NodePtr target = frame.target;
    // A child whose close succeeded is at target, which is then its children's target too.
    if (close_contexts_above(child, target) && !child->children.empty()) {
      frames.push_back({child, std::move(target), 0});
    }
  }
}

bool ReportServer::close_contexts_above(ClientNode* child, const NodePtr& target) {
  // The parent is at target, so a child without contexts of its own is there too; this
  // spares a walk up a long chain of clients for every child.
  auto current = [&] { return child->ctx_stack.empty() ? target : child->ctx_stack.back(); };
  Value request = Mapping{{"clienthost", child->host}, {"pid", child->pid}, {"result", errored_result()}};
  try {
    for (NodePtr ctx = current(); ctx && ctx != target;) {
      const std::string& tag = ctx->get_tag().str();
      auto call = stop_calls().find(tag);
      if (call == stop_calls().end()) throw KeyError(tag);
      if (is_common_section_tag(tag)) {
        // The result goes in once, here; the section's own stop must not apply it again.
        _call_traced("set_result", &ReportServer::set_result, request);
        request.as_map().erase("result");
        _call_traced(call->second.name, call->second.op, request);
        request.as_map().set("result", errored_result());
      } else {
        _call_traced(call->second.name, call->second.op, request);
      }
      NodePtr next = current();
      if (next == ctx) throw ValueError("the stop request left " + ctx->str() + " open");
      ctx = std::move(next);
    }
  } catch (const std::exception& e) {
    log_->warning("Could not close the open contexts of client (host: %s, pid: %s): %s", child->host, child->pid,
                  fault_one_text(e));
    return false;
  }
  return true;
}

}  // namespace ostrel
