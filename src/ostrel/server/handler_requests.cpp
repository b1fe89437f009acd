// The handler-section requests: the nine kinds of handler section that the test suite,
// the test scripts, the testcases and the subtests hold, one row each below, and the
// shared open and close that every kind goes through.
#include <algorithm>
#include <string>
#include <string_view>

#include "ostrel/core/error.hpp"
#include "ostrel/server/context_kinds.hpp"
#include "ostrel/server/report_server.hpp"
#include "ostrel/server/request_steps.hpp"

namespace ostrel {

namespace {

const ArgRules kStartHandlerRules = with_client({}, {{"name", kMandatory, kText}, {"logfilepath", kOptional, kText}});
// The stops of the prerun, postrun, report and pretest handlers check clienthost first.
const ArgRules kStopClienthostFirstRules{{"clienthost", kMandatory, kText}, {"pid", kMandatory, kText}};

// How the parent keeps the sections of a kind.
enum class Holding { List, Single };

struct HandlerKind {
  // The request pair's name after start_ and stop_.
  std::string_view requests;
  Name tag;
  // What the current context must be (or derive from) to hold a new section.
  const CtxKind& parent;
  // The parent's field that keeps the sections: a list in opening order, or one section
  // that a later one replaces.
  Name holder;
  Holding holding;
  const ArgRules& stop_rules;
};

// The row of the request pair.
const HandlerKind& handler_kind(std::string_view requests) {
  using namespace handler_tag;
  using enum Holding;
  static const CtxKind& suite = CtxKind::of<TestSuite>();
  static const CtxKind& script = CtxKind::of<TestScript>();
  static const CtxKind& testcase = CtxKind::of<CaseResult>();
  static const HandlerKind kinds[] = {
      // requests, tag, parent kind, the parent's field, how it holds them, the stop's rules
      {"setuphandler", kSetupHandler, suite, field::setuphandlers, List, client_rules()},
      {"prerunhandler", kPrerunHandler, suite, field::prerunhandlers, List, kStopClienthostFirstRules},
      {"postrunhandler", kPostrunHandler, suite, field::postrunhandlers, List, kStopClienthostFirstRules},
      {"reporthandler", kReportHandler, suite, field::reporthandler, Single, kStopClienthostFirstRules},
      {"pretesthandler", kPretestHandler, script, field::pretesthandlers, List, kStopClienthostFirstRules},
      {"posttesthandler", kPosttestHandler, script, field::posttesthandlers, List, client_rules()},
      {"pretestcasehandler", kPretestcaseHandler, testcase, field::pretestcasehandlers, List, client_rules()},
      {"posttestcasehandler", kPosttestcaseHandler, testcase, field::posttestcasehandlers, List, client_rules()},
      {"caseresulthandler", kCaseresultHandler, CtxKind::of<BaseCaseResult>(), field::caseresulthandlers, List,
       client_rules()},
  };
  for (const HandlerKind& kind : kinds) {
    if (kind.requests == requests) return kind;
  }
  throw KeyError(std::string(requests));
}

// The parent's section of that tag and name, by the parent's own lookup; nullptr for none
// and for elements that hold no handler sections.
const OstrelNode* find_infrahandler(const OstrelNode& parent, Name tag, const Value& name) {
  if (auto* suite = dynamic_cast<const TestSuite*>(&parent)) return suite->get_infrahandler(tag, name);
  if (auto* script = dynamic_cast<const TestScript*>(&parent)) return script->get_infrahandler(tag, name);
  if (auto* result = dynamic_cast<const BaseCaseResult*>(&parent)) return result->get_infrahandler(tag, name);
  return nullptr;
}

Value start_handler(ReportServer& server, const HandlerKind& kind, const Value& request) {
  ContextRequest req(server, request, kStartHandlerRules);
  const Value* path = req.arg("logfilepath");
  auto section = server._start_infrahandlersection(kind.tag, *req.arg("name"), req.current(), {&kind.parent},
                                                   req.clienthost(), req.pid(), path ? *path : Value());
  if (!section) return nullptr;
  OstrelNode& parent = *req.current();
  if (kind.holding == Holding::List) {
    parent.get_own(kind.holder).as_list().push_back(std::move(section));
  } else {
    parent.set(kind.holder, std::move(section));
  }
  return nullptr;
}

// The close does its own look-up, so an unknown client fails there, inside its trace.
Value stop_handler(ReportServer& server, const HandlerKind& kind, const Value& request) {
  const Mapping& args = request.as_map();
  ArgChecker::validate(kind.stop_rules, args);
  server._stop_infrahandlersection(*args.find("clienthost"), *args.find("pid"), Value(kind.tag.str()));
  return nullptr;
}

}  // namespace

std::shared_ptr<InfraHandlerSection> ReportServer::_start_infrahandlersection(
    Name tag, const Value& name, const NodePtr& cur_ctx, std::initializer_list<const CtxKind*> valid_contexts,
    const Value& clienthost, const Value& pid, const Value& logfilepath) {
  bool valid = cur_ctx && std::any_of(valid_contexts.begin(), valid_contexts.end(),
                                      [&](const CtxKind* kind) { return kind->holds(*cur_ctx); });
  if (!valid) {
    policy_.handle_invalid_request("invalid_start_request", {.cur_ctx = cur_ctx,
                                                             .received_ctx = CtxKind::of<InfraHandlerSection>(),
                                                             .clienthost = clienthost,
                                                             .pid = pid});
    return nullptr;
  }
  // Compared by the name that the section would get, so that nameless sections ("noname")
  // are duplicates of one another too.
  const Value section_name = InfraHandlerSection::name_for(name);
  if (find_infrahandler(*cur_ctx, tag, section_name)) {
    policy_.handle_invalid_request(
        "duplicate_infrahandler",
        {.clienthost = clienthost, .pid = pid, .tag = Value(tag.str()), .name = section_name});
    return nullptr;
  }

  auto section = std::make_shared<InfraHandlerSection>(tag, name);
  section->set_parent(cur_ctx.get());
  section->start();
  std::string path = ContextRequest::path_text(logfilepath);
  if (path.empty()) path = cur_ctx->get_logfilepath();
  if (!path.empty()) section->start_logfile(path);
  state_.push_context(section, clienthost, pid);
  return section;
}

Value ReportServer::_stop_infrahandlersection(const Value& clienthost, const Value& pid, const Value& tag) {
  return log_it("_stop_infrahandlersection", self_text(), List{clienthost, pid, tag}, {}, [&]() -> Value {
    NodePtr current = state_.current_context(clienthost, pid);
    auto refuse = [&](CtxRef received) -> Value {
      policy_.handle_invalid_request(
          "invalid_stop_request",
          {.cur_ctx = current, .received_ctx = std::move(received), .clienthost = clienthost, .pid = pid});
      return nullptr;
    };
    auto* section = dynamic_cast<InfraHandlerSection*>(current.get());
    if (!section) return refuse(CtxKind::of<InfraHandlerSection>());
    const std::string_view wanted = tag.is_text() ? std::string_view(tag.as_text()) : std::string_view();
    if (!wanted.empty() && section->get_tag().str() != wanted) {
      // Stands for the requested kind in the message and the recovery only.
      return refuse(CtxRef(std::make_shared<InfraHandlerSection>(Name(wanted))));
    }
    section->stop();
    section->stop_logfile();
    state_.pop_context(clienthost, pid);
    return nullptr;
  });
}

#define OSTREL_HANDLER_REQUESTS(kind)                                                          \
  Value ReportServer::start_##kind(const Value& request) {                                     \
    return traced_request(*this, "start_" #kind, request,                                      \
                          [&] { return start_handler(*this, handler_kind(#kind), request); }); \
  }                                                                                            \
  Value ReportServer::stop_##kind(const Value& request) {                                      \
    return traced_request(*this, "stop_" #kind, request,                                       \
                          [&] { return stop_handler(*this, handler_kind(#kind), request); });  \
  }

OSTREL_HANDLER_REQUESTS(setuphandler)
OSTREL_HANDLER_REQUESTS(prerunhandler)
OSTREL_HANDLER_REQUESTS(postrunhandler)
OSTREL_HANDLER_REQUESTS(reporthandler)
OSTREL_HANDLER_REQUESTS(pretesthandler)
OSTREL_HANDLER_REQUESTS(posttesthandler)
OSTREL_HANDLER_REQUESTS(pretestcasehandler)
OSTREL_HANDLER_REQUESTS(posttestcasehandler)
OSTREL_HANDLER_REQUESTS(caseresulthandler)

#undef OSTREL_HANDLER_REQUESTS

}  // namespace ostrel
