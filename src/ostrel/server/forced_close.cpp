// Forced closing of client contexts: stop_client, stop_open_contexts and the kind dispatch.
#include <string_view>
#include <unordered_map>

#include "ostrel/exceptions/error.hpp"
#include "ostrel/server/context_kinds.hpp"
#include "ostrel/server/report_server.hpp"

namespace ostrel {

namespace {

using StopRequest = ReportServer::StopRequest;

// The kind dispatch, first match wins; a null request marks the handler section, whose stop
// takes plain values.
struct KindStop {
  const CtxKind* kind;
  StopRequest stop;
};
const KindStop kKindStops[] = {
    {&CtxKind::of<TestSuite>(), &ReportServer::stop_testsuite},
    {&CtxKind::of<JobRun>(), &ReportServer::stop_jobrun},
    {&CtxKind::of<TestScript>(), &ReportServer::stop_testscript},
    {&CtxKind::of<CaseResult>(), &ReportServer::stop_testcase},
    {&CtxKind::of<SubCaseResult>(), &ReportServer::stop_subtest},
    {&CtxKind::of<ScriptSection>(), &ReportServer::stop_scriptsection},
    {&CtxKind::of<SharedSubSection>(), &ReportServer::stop_sharedsubsection},
    {&CtxKind::of<ScriptStep>(), &ReportServer::stop_scriptstep},
    {&CtxKind::of<OrvHandler>(), &ReportServer::stop_orvhandler},
    {&CtxKind::of<InfraHandlerSection>(), nullptr},
    {&CtxKind::of<Clean>(), &ReportServer::stop_clean},
};

// The stop request of each context tag. The setup and cleanup sections of testcases and
// subtests close as script sections.
const std::unordered_map<std::string_view, StopRequest>& stop_calls() {
  static const std::unordered_map<std::string_view, StopRequest> calls = {
      {"testsuite", &ReportServer::stop_testsuite},
      {"jobrun", &ReportServer::stop_jobrun},
      {"testscript", &ReportServer::stop_testscript},
      {"commonSetup", &ReportServer::stop_commonsetup},
      {"commonCleanup", &ReportServer::stop_commoncleanup},
      {"commonVerify", &ReportServer::stop_commonverify},
      {"commonModify", &ReportServer::stop_commonmodify},
      {"subSection", &ReportServer::stop_sharedsubsection},
      {"testcase", &ReportServer::stop_testcase},
      {"subtest", &ReportServer::stop_subtest},
      {"section", &ReportServer::stop_scriptsection},
      {"setup", &ReportServer::stop_scriptsection},
      {"cleanup", &ReportServer::stop_scriptsection},
      {"step", &ReportServer::stop_scriptstep},
      {"setupHandler", &ReportServer::stop_setuphandler},
      {"prerunHandler", &ReportServer::stop_prerunhandler},
      {"postrunHandler", &ReportServer::stop_postrunhandler},
      {"reportHandler", &ReportServer::stop_reporthandler},
      {"pretestHandler", &ReportServer::stop_pretesthandler},
      {"posttestHandler", &ReportServer::stop_posttesthandler},
      {"pretestcaseHandler", &ReportServer::stop_pretestcasehandler},
      {"posttestcaseHandler", &ReportServer::stop_posttestcasehandler},
      {"caseresultHandler", &ReportServer::stop_caseresulthandler},
      {"orvhandler", &ReportServer::stop_orvhandler},
      {"clean", &ReportServer::stop_clean},
  };
  return calls;
}

bool is_common_section_tag(std::string_view tag) {
  return tag == "commonSetup" || tag == "commonCleanup" || tag == "commonVerify" || tag == "commonModify";
}

Value errored_result() { return Mapping{{"mode", "auto"}, {"value", "errored"}}; }

}  // namespace

void ReportServer::_stop_ctx(const NodePtr& ctx, const Value& clienthost, const Value& pid) {
  if (!ctx) return;
  for (const KindStop& row : kKindStops) {
    if (!row.kind->holds(*ctx)) continue;
    if (row.stop) {
      (this->*row.stop)(Mapping{{"clienthost", clienthost}, {"pid", pid}});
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
        set_result(request);
        request.as_map().erase("result");
        (this->*call->second)(request);
        request.as_map().set("result", errored_result());
      } else {
        (this->*call->second)(request);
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
